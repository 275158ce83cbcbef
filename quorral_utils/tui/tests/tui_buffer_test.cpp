#include <gtest/gtest.h>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/unicode.hpp"

using namespace quorral_utils::tui;
using Lines = std::vector<std::string>;

TEST(TuiStyle, PatchAppliesOnlyWhatIsSet) {
    const Style base = Style{}.with_fg(Color::Red).with_bg(Color::Blue).add(Modifier::Bold | Modifier::Italic);
    const Style over = Style{}.with_bg(Color::rgb(1, 2, 3)).remove(Modifier::Italic).add(Modifier::Underlined);
    const Style s = base.patch(over);
    EXPECT_EQ(s.fg, Color::Red);
    EXPECT_EQ(s.bg, Color::rgb(1, 2, 3));
    EXPECT_EQ(s.add_modifier, Modifier::Bold | Modifier::Underlined);
    EXPECT_EQ(s.sub_modifier, Modifier::Italic);
    // A later add wins over an earlier remove.
    EXPECT_EQ(over.patch(Style{}.add(Modifier::Italic)).sub_modifier, Modifier::None);

    Cell c;
    c.set_style(base).set_style(over);
    EXPECT_EQ(c.fg, Color::Red);
    EXPECT_EQ(c.modifier, Modifier::Bold | Modifier::Underlined);
    EXPECT_EQ(Color::DarkGray.index(), 8);
    EXPECT_EQ(Color::White.index(), 15);
}

TEST(TuiRect, SaturatingArithmetic) {
    const Rect r = Rect::make(65530, 10, 100, 5);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.right(), 65535);
    EXPECT_EQ((Rect{2, 2, 3, 3}.inner({2, 2})), Rect{});
    EXPECT_EQ((Rect{2, 2, 10, 6}.inner({1, 2})), (Rect{3, 4, 8, 2}));
    EXPECT_EQ((Rect{0, 0, 10, 10}.intersection({5, 8, 10, 10})), (Rect{5, 8, 5, 2}));
    EXPECT_TRUE((Rect{0, 0, 2, 2}.intersection({5, 5, 1, 1})).is_empty());
    EXPECT_EQ((Rect{0, 0, 300, 300}.area()), 90000u);
    EXPECT_EQ(sat_sub(3, 5), 0);
    EXPECT_EQ(sat_add(65000, 1000), 65535);
}

TEST(TuiUnicode, WidthsAndClusters) {
    struct Case {
        std::string text;
        std::size_t width;
        std::size_t clusters;
    };
    const std::vector<Case> cases = {
        {"abc", 3, 3},
        {"日本", 4, 2},
        {"e\xCC\x81", 1, 1},                         // e + combining acute
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2, 1},  // flag: two regional indicators
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2, 1},          // heart + VS16
        {"a\tb", 2, 3},                              // tab has no width
        {"\r\n", 0, 1},
        {"a\xFF"
         "b",
         3, 3},  // invalid byte drawn as replacement
    };
    for (const auto& c : cases) {
        std::size_t n = 0;
        unicode::for_each_grapheme(c.text, [&](std::string_view, std::uint16_t) { ++n; });
        EXPECT_EQ(unicode::display_width(c.text), c.width) << c.text;
        EXPECT_EQ(n, c.clusters) << c.text;
    }
    EXPECT_TRUE(unicode::is_whitespace(" "));
    EXPECT_TRUE(unicode::is_whitespace("\xE2\x80\x8B"));  // zero-width space
    EXPECT_FALSE(unicode::is_whitespace("\xC2\xA0"));     // no-break space
    EXPECT_EQ(unicode::char_count("a日b"), 3u);
    EXPECT_EQ(unicode::char_to_byte("a日b", 2), 4u);
}

// The table-driven fast path gives the same clusters and widths as the general rules.
TEST(TuiUnicode, FastPathAgreesWithGeneralRules) {
    auto utf8 = [](char32_t cp) {
        std::string out;
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
        return out;
    };
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        for (const std::string next : {"a", "\xCC\x81", "日", ""}) {
            const std::string s = utf8(cp) + next;
            std::uint16_t w = 0;
            const std::size_t n = unicode::next_grapheme(s, 0, w);
            ASSERT_EQ(n, unicode::next_grapheme_length(s, 0)) << std::hex << static_cast<unsigned>(cp);
            ASSERT_EQ(w, unicode::grapheme_width(s.substr(0, n))) << std::hex << static_cast<unsigned>(cp);
        }
    }
}

TEST(TuiBuffer, SetStringClipsAndHandlesWideClusters) {
    Buffer buf = Buffer::empty({2, 1, 6, 2});  // starts away from the origin
    const Position end = buf.set_string(3, 1, "ab日本x", Style{}.with_fg(Color::Green));
    EXPECT_EQ(buf.to_lines(), (Lines{" ab日 ", "      "}));
    EXPECT_EQ(end, (Position{7, 1}));  // 本 does not fit in the last column
    EXPECT_EQ(buf.cell(3, 1)->fg, Color::Green);
    EXPECT_TRUE(buf.cell(6, 1)->symbol.is_continuation());  // hidden behind 日
    // Outside the area nothing happens.
    EXPECT_EQ(buf.set_string(0, 0, "zz", Style{}), (Position{0, 0}));
    EXPECT_EQ(buf.cell(0, 0), nullptr);
    // max_width cuts, control clusters are skipped.
    buf.set_stringn(2, 2, "h\ti there", 3, Style{});
    EXPECT_EQ(buf.to_lines()[1], "hi    ");
}

TEST(TuiBuffer, SetLinePatchesSpanStyles) {
    Buffer buf = Buffer::empty({0, 0, 8, 1});
    Line line(std::vector<Span>{Span("ab", Style{}.with_fg(Color::Red)), Span("cd")});
    line.style = Style{}.with_bg(Color::Blue).with_fg(Color::Yellow);
    buf.set_line(1, 0, line, 3);
    EXPECT_EQ(buf.to_lines(), (Lines{" abc    "}));
    EXPECT_EQ(buf.cell(1, 0)->fg, Color::Red);
    EXPECT_EQ(buf.cell(3, 0)->fg, Color::Yellow);
    EXPECT_EQ(buf.cell(3, 0)->bg, Color::Blue);
    EXPECT_EQ(buf.cell(4, 0)->bg, Color::Reset);

    Buffer centred = Buffer::empty({0, 0, 9, 1});
    Line("abc").centered().render(centred.area(), centred);
    EXPECT_EQ(centred.to_lines(), (Lines{"   abc   "}));
}

TEST(TuiBuffer, DiffReportsChangedCellsAndWideClusterEffects) {
    Buffer prev = Buffer::with_lines({"abcd", "efgh"});
    Buffer next = Buffer::with_lines({"abXd", "efgh"});
    auto d = prev.diff(next);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 2);
    EXPECT_EQ(d[0].cell->symbol, "X");

    // A wide cluster replaces two cells: only its own cell is sent.
    Buffer wide = Buffer::with_lines({"a日d", "efgh"});
    d = prev.diff(wide);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 1);
    // When it goes away the uncovered cell is redrawn even though its content is unchanged.
    d = wide.diff(prev);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].x, 2);

    next.cell(0, 1)->set_style(Style{}.add(Modifier::Bold));
    EXPECT_EQ(prev.diff(next).size(), 2u);
    EXPECT_TRUE(prev.diff(prev).empty());
}

TEST(TuiBuffer, MergeGrowsArea) {
    Buffer a = Buffer::with_lines({"aa"});
    Buffer b = Buffer::empty({3, 1, 2, 1});
    b.set_string(3, 1, "bb", Style{});
    a.merge(b);
    EXPECT_EQ(a.area(), (Rect{0, 0, 5, 2}));
    EXPECT_EQ(a.to_lines(), (Lines{"aa   ", "   bb"}));
}

namespace {
struct Filler {
    char c;
    void render(Rect area, Buffer& buf) const {
        for (std::uint16_t y = area.top(); y < area.bottom(); ++y)
            for (std::uint16_t x = area.left(); x < area.right(); ++x)
                if (Cell* cell = buf.cell(x, y)) cell->set_char(c);
    }
};
struct Counter {
    void render(Rect, Buffer&, int& state) const { ++state; }
};
static_assert(Widget<Filler>);
static_assert(StatefulWidget<Counter, int>);
}  // namespace

TEST(TuiFrame, RendersWidgetsAndKeepsCursor) {
    Buffer buf = Buffer::empty({0, 0, 4, 2});
    Frame f(buf);
    f.render_widget(Filler{'x'}, {1, 0, 2, 1});
    int n = 0;
    f.render_stateful_widget(Counter{}, f.area(), n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(buf.to_lines(), (Lines{" xx ", "    "}));
    EXPECT_FALSE(f.cursor_position());
    f.set_cursor_position({2, 1});
    EXPECT_EQ(f.cursor_position(), (Position{2, 1}));
}
