#include <gtest/gtest.h>

#include <random>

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

namespace {

// The diff spelled out cell by cell from Buffer::show: a cell is sent when it shows (is
// not hidden behind a wide cluster) and shows differently, or when a wide cluster stood or
// stands just before it in the same row.
std::vector<CellUpdate> plain_diff(const Buffer& prev, const Buffer& next) {
    std::vector<CellUpdate> out;
    const std::size_t w = next.area().width;
    const auto whole_wide = [w](const Buffer& b, std::size_t i) {
        return b.show(i) == CellShow::Symbol && b.content()[i].symbol.width() == 2;
    };
    for (std::size_t i = 0; i < next.content().size(); ++i) {
        const CellShow cs = next.show(i);
        const CellShow ps = prev.show(i);
        const bool after_wide = i % w > 0 && (whole_wide(next, i - 1) || whole_wide(prev, i - 1));
        if (cs != CellShow::Hidden && (after_wide || cs != ps || !(next.content()[i] == prev.content()[i]))) {
            const Position p = next.pos_of(i);
            out.push_back({p.x, p.y, &next.content()[i], cs == CellShow::Blank});
        }
    }
    return out;
}

// A buffer of random narrow and wide clusters, with overlays cutting wide ones in half and
// stray continuation cells, in a few styles.
Buffer random_buffer(std::mt19937& rng, Rect area) {
    static const std::vector<std::string> symbols = {"a", "b", " ", "─", "日", "本", "é", "⚠️", "🇩🇪"};
    const Style styles[] = {Style{}, Style{}.with_fg(Color::Red), Style{}.with_bg(Color::rgb(1, 2, 3)).bold()};
    Buffer b = Buffer::empty(area);
    for (int k = 0; k < area.width * area.height; ++k) {
        const auto x = static_cast<std::uint16_t>(area.x + rng() % area.width);
        const auto y = static_cast<std::uint16_t>(area.y + rng() % area.height);
        switch (rng() % 8) {
            case 0: b.cell(x, y)->symbol.make_continuation(); break;  // an overlay's stray half
            case 1: b.cell(x, y)->set_char('o'); break;               // an overlay over half a cluster
            default: b.set_string(x, y, symbols[rng() % symbols.size()], styles[rng() % 3]); break;
        }
    }
    return b;
}

bool same_updates(const std::vector<CellUpdate>& a, const std::vector<CellUpdate>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].cell != b[i].cell || a[i].blank != b[i].blank) return false;
    return true;
}

}  // namespace

// Both diffs agree with the plain one on random frames (at an offset origin, so that the
// positions are checked too), and the clearing one leaves the old frame blank.
TEST(TuiBuffer, DiffMatchesTheCellByCellRuleOnRandomFrames) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 200; ++round) {
        const Rect area{static_cast<std::uint16_t>(rng() % 5), static_cast<std::uint16_t>(rng() % 5),
                        static_cast<std::uint16_t>(1 + rng() % 13), static_cast<std::uint16_t>(1 + rng() % 4)};
        Buffer prev = random_buffer(rng, area);
        const Buffer next = random_buffer(rng, area);
        const auto expected = plain_diff(prev, next);
        std::vector<CellUpdate> got;
        prev.diff_into(next, got);
        ASSERT_TRUE(same_updates(got, expected)) << "round " << round;
        prev.diff_into_and_clear(next, got);
        ASSERT_TRUE(same_updates(got, expected)) << "round " << round;
        EXPECT_EQ(prev, Buffer::empty(area));
    }
}

// Reset, blanking after a diff and set_style over a buffer larger than one block copy.
TEST(TuiBuffer, BlankingAndStylingCoverEveryCell) {
    const Rect area{3, 2, 211, 57};
    Buffer b = Buffer::filled(area, Cell{}.set_char('x').set_fg(Color::Red));
    b.set_style(Rect{0, 0, 500, 500}, Style{}.with_bg(Color::Blue).add(Modifier::Bold).remove(Modifier::Dim));
    for (const Cell& c : b.content()) {
        ASSERT_EQ(c.symbol, "x");
        ASSERT_EQ(c.fg, Color::Red);
        ASSERT_EQ(c.bg, Color::Blue);
        ASSERT_EQ(c.modifier, Modifier::Bold);
    }
    b.set_style(Rect{4, 3, 2, 1}, Style{}.with_fg(Color::Green).remove(Modifier::Bold));
    EXPECT_EQ(b.cell(4, 3)->fg, Color::Green);
    EXPECT_EQ(b.cell(5, 3)->modifier, Modifier::None);
    EXPECT_EQ(b.cell(6, 3)->fg, Color::Red);
    EXPECT_EQ(b.cell(3, 3)->modifier, Modifier::Bold);
    Buffer larger = b;
    b.reset();
    EXPECT_EQ(b, Buffer::empty(area));
    // A diff against a frame of fewer cells blanks the old cells past it too.
    std::vector<CellUpdate> updates;
    larger.diff_into_and_clear(Buffer::empty(Rect{3, 2, 211, 20}), updates);
    EXPECT_EQ(larger, Buffer::empty(area));
}

// The inline decoder gives the shared decoder's answer for every one-, two- and three-byte
// input (valid, overlong, surrogate, cut short or with a bad continuation byte), and for
// four-byte lead bytes followed by a sample of continuations.
TEST(TuiUnicode, InlineDecoderAgreesWithTheSharedOne) {
    const auto same = [](const std::string& s) {
        const unicode::Decoded a = unicode::decode(s, 0);
        const quorral_utils::text::Decoded b = quorral_utils::text::decode_at(s, 0);
        return a.code_point == b.code_point && a.length == b.length && a.valid == b.valid;
    };
    for (int b0 = 0; b0 < 256; ++b0) {
        const std::string one(1, static_cast<char>(b0));
        ASSERT_TRUE(same(one)) << b0;
        for (int b1 = 0; b1 < 256; ++b1) {
            const std::string two = one + static_cast<char>(b1);
            ASSERT_TRUE(same(two)) << b0 << " " << b1;
            if (b0 < 0xE0) {
                ASSERT_TRUE(same(two + "x")) << b0 << " " << b1;
                continue;
            }
            for (int b2 = 0; b2 < 256; ++b2) {
                if (b0 >= 0xF0 && b2 % 17 != 0) continue;
                const std::string three = two + static_cast<char>(b2);
                ASSERT_TRUE(same(three)) << b0 << " " << b1 << " " << b2;
                ASSERT_TRUE(same(three + "\x80")) << b0 << " " << b1 << " " << b2;
            }
        }
    }
    EXPECT_EQ(unicode::decode("ab", 2).valid, false);  // past the end
}
