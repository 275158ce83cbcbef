// Texts the screens show (emoji with a variation selector, CJK, ZWJ sequences, flags,
// ambiguous-width symbols) under overlays, through the buffer, the diff, the backend, the
// inputs, Markdown and scroll views.
#include <gtest/gtest.h>

#include <random>

#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/markdown.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "screen_model.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::testing_support;
using widgets_test::frame_is;
using Lines = std::vector<std::string>;

namespace {

const std::vector<std::string> kTexts = {
    "⚠️ Disclaimer!",                          // emoji presentation sequence
    "日本語のテキスト",                            // wide CJK
    "👩‍💻 dev 🧑‍🤝‍🧑",          // ZWJ sequences
    "🇩🇪🇯🇵 flags",                                  // regional indicator pairs
    "±§ ×÷ ambiguous",                             // East Asian Ambiguous
    "e\xCC\x81t\xC3\xA9 combin\xC3\xA9",           // combining and precomposed
    "You have earned 5 Points! \xF0\x9F\xA5\xB3",  // a single emoji
};

Terminal capture_terminal(std::uint16_t w, std::uint16_t h) {
    return std::move(*Terminal::create(AnsiBackend::capture({w, h})));
}

std::string take(Terminal& t) { return std::exchange(t.backend().captured(), {}); }

// What each column of a row shows: the symbol, "" for the right half of a whole wide
// cluster, " " for a cut half.
std::vector<std::string> columns(const Buffer& b, std::uint16_t y) {
    std::vector<std::string> out;
    for (std::uint16_t x = 0; x < b.area().width; ++x) {
        const std::size_t i = b.index_of(x, y);
        switch (b.show(i)) {
            case CellShow::Symbol: out.push_back(b.content()[i].symbol.str()); break;
            case CellShow::Hidden: out.push_back(""); break;
            case CellShow::Blank: out.push_back(" "); break;
        }
    }
    return out;
}

// Overlays as the screens draw them: a modal box, a toast border, a scrollbar column, the
// text cursor (each writes cells directly, over whatever lies beneath).
void overlay(Buffer& buf, int kind, std::uint16_t x) {
    switch (kind) {
        case 0:  // modal: cleared box whose left border falls on column x
            Clear{}.render(Rect{x, 0, 8, 4}, buf);
            Block::bordered().border_type(BorderType::Rounded).render(Rect{x, 0, 8, 4}, buf);
            break;
        case 1:  // toast's right border
            Block::bordered().render(Rect{0, 2, static_cast<std::uint16_t>(x + 1), 3}, buf);
            break;
        case 2:  // scrollbar thumb in column x
            for (std::uint16_t y = 0; y < buf.area().height; ++y) buf.cell(x, y)->set_symbol("▐");
            break;
        case 3:  // cursor block
            buf.cell(x, 1)->set_symbol("█").set_fg(Color::Yellow);
            break;
    }
}

}  // namespace

TEST(WideText, OverlayOnEitherHalfBlanksTheWholeCluster) {
    for (const std::string& text : kTexts) {
        for (std::uint16_t x = 0; x < 22; ++x) {
            Buffer buf = Buffer::empty(Rect{0, 0, 24, 3});
            buf.set_string(1, 1, text, Style{});
            buf.cell(x, 1)->set_symbol("│");
            const auto cols = columns(buf, 1);
            ASSERT_EQ(cols.size(), 24u);
            EXPECT_EQ(cols[x], "│") << text << " @" << x;
            // Every right half belongs to a whole wide cluster just before it.
            for (std::uint16_t c = 0; c < 24; ++c) {
                if (cols[c].empty()) {
                    EXPECT_EQ(unicode::display_width(cols[c - 1]), 2u) << text << " @" << x;
                }
            }
            std::string row;
            for (const auto& c : cols) row += c;
            EXPECT_EQ(unicode::display_width(row), 24u) << text << " @" << x;
        }
    }
}

TEST(WideText, EveryChangedCellReachesTheTerminalUnderOverlays) {
    for (const std::string& text : kTexts) {
        for (int kind = 0; kind < 4; ++kind) {
            for (std::uint16_t x = 0; x < 16; ++x) {
                Terminal term = capture_terminal(24, 5);
                ScreenModel screen(24, 5);
                auto base = [&](Frame& f) { f.buffer().set_string(1, 1, text, Style{}.with_fg(Color::Green)); };
                ASSERT_TRUE(term.draw(base));
                screen.apply(take(term));
                ASSERT_TRUE(term.draw([&](Frame& f) {
                    base(f);
                    overlay(f.buffer(), kind, x);
                }));
                screen.apply(take(term));
                expect_same(screen, term.last_frame());
                // And back: the overlay goes away, the text comes back whole.
                ASSERT_TRUE(term.draw(base));
                screen.apply(take(term));
                expect_same(screen, term.last_frame());
                if (testing::Test::HasFailure()) FAIL() << text << " kind " << kind << " @" << x;
            }
        }
    }
}

// A terminal that draws "⚠️" one column wide (and ambiguous symbols two) must not shift
// the rest of the row: after such a cluster the cursor is placed absolutely.
TEST(WideText, RowsStayInPlaceWhereTerminalsDisagreeOnWidths) {
    for (const std::string& text : kTexts) {
        Terminal term = capture_terminal(40, 3);
        ScreenModel screen(40, 3);
        screen.other_widths = true;
        ASSERT_TRUE(term.draw([&](Frame& f) {
            f.buffer().set_string(0, 0, text + " tail", Style{});
            f.buffer().set_string(0, 1, "│" + text + "│", Style{});
        }));
        screen.apply(take(term));
        const Buffer& want = term.last_frame();
        for (std::uint16_t y = 0; y < 2; ++y) {
            const auto cols = columns(want, y);
            for (std::uint16_t x = 0; x < 40; ++x) {
                const std::string& s = cols[x];
                const bool after_uncertain = x > 0 && unicode::uncertain_width(cols[x - 1]);
                if (s.empty() || unicode::uncertain_width(s) || after_uncertain) continue;
                EXPECT_EQ(screen.grid().cell(x, y)->symbol.view(), s) << text << " row " << y << " col " << x;
            }
        }
    }
}

TEST(WideText, RandomFramesWithWideTextAndOverlaysStayInStep) {
    Terminal term = capture_terminal(30, 8);
    ScreenModel screen(30, 8);
    std::mt19937 rng(11);
    const std::vector<std::string> texts = {"a",  "b c", " ", "日本", "⚠️ x", "👩‍💻",
                                            "🇩🇪", "±",   "é", "─",    "🥳!"};
    const std::vector<Color> colors = {Color::Reset, Color::Red, Color::indexed(17), Color::rgb(9, 8, 7)};
    Buffer content = Buffer::empty({0, 0, 30, 8});
    for (int round = 0; round < 120; ++round) {
        for (int k = 0; k < 8; ++k) {
            const auto x = static_cast<std::uint16_t>(rng() % 30);
            const auto y = static_cast<std::uint16_t>(rng() % 8);
            const Style st = Style{}.with_fg(colors[rng() % colors.size()]).with_bg(colors[rng() % colors.size()]);
            switch (rng() % 4) {
                case 0:
                case 1: content.set_string(x, y, texts[rng() % texts.size()], st); break;
                case 2: content.cell(x, y)->set_symbol("│").set_style(st); break;  // overlay cell
                case 3: Clear{}.render(Rect{x, y, static_cast<std::uint16_t>(rng() % 5), 2}, content); break;
            }
        }
        ASSERT_TRUE(term.draw([&](Frame& f) { f.buffer() = content; }));
        screen.apply(take(term));
        expect_same(screen, term.last_frame());
        if (testing::Test::HasFailure()) FAIL() << "round " << round;
    }
}

TEST(WideText, LongZwjSequenceIsNeverCutIntoAJoinerPrefix) {
    const std::string family = "👨‍👩‍👧‍👦";  // 25 bytes, one cluster two columns wide
    ASSERT_GT(family.size(), Symbol::kCapacity);
    Buffer buf = Buffer::empty(Rect{0, 0, 6, 1});
    buf.set_string(0, 0, family + "ab", Style{});
    const auto cols = columns(buf, 0);
    EXPECT_EQ(cols[0], std::string(unicode::kReplacement));
    EXPECT_EQ(cols[1], " ");
    EXPECT_EQ(cols[2], "a");  // the layout keeps the cluster's two columns
    Terminal term = capture_terminal(6, 1);
    ASSERT_TRUE(term.draw([&](Frame& f) { f.buffer().set_string(0, 0, family + "ab", Style{}); }));
    const std::string out = take(term);
    EXPECT_EQ(out.find("\xE2\x80\x8D"), std::string::npos) << "no zero-width joiner reaches the terminal";
    ScreenModel screen(6, 1);
    screen.apply(out);
    expect_same(screen, term.last_frame());
}

// ---- inputs ----

namespace {
input::InputLook look(bool wrap) {
    input::InputLook l;
    l.border_style = Style{}.with_fg(Color::DarkGray);
    l.focused_border_style = Style{}.with_fg(Color::White);
    l.editing_border_style = Style{}.with_fg(Color::Cyan);
    l.text_color = Color::White;
    l.placeholder_color = Color::Gray;
    l.cursor_color = Color::Yellow;
    l.scrollbar_track_color = Color::DarkGray;
    l.scrollbar_thumb_color = Color::Cyan;
    l.wrap = wrap;
    return l;
}
}  // namespace

TEST(WideText, WrappedFieldOfTwelveCjkCharactersShowsAllOfThem) {
    auto st = input::SecureTextInputState::new_unmasked("");
    for (char32_t c : std::u32string(U"一二三四五六七八九十百千")) st.insert_char(c);
    st.editing = true;
    Buffer buf = Buffer::empty(Rect{0, 0, 15, 5});  // 13 inner columns, 12 for text
    input::SecureTextInput{look(true)}.render(buf.area(), buf, st);
    EXPECT_EQ(st.width, 12);
    EXPECT_EQ(st.line_count, 2);
    const auto lines = buf.to_lines();
    EXPECT_NE(lines[1].find("一二三四五六"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("七八九十百千"), std::string::npos) << lines[2];
    // The cursor stands after the last character: the start of the third row.
    EXPECT_EQ(buf.cell(1, 3)->symbol, "█");
    // In the middle: after four characters, eight columns in.
    st.cursor = unicode::char_to_byte(st.value.view(), 4);
    buf = Buffer::empty(Rect{0, 0, 15, 5});
    input::SecureTextInput{look(true)}.render(buf.area(), buf, st);
    EXPECT_EQ(buf.cell(9, 1)->symbol, "█");
    // Vertical moves keep the display column.
    st.move_down();
    EXPECT_EQ(st.cursor, unicode::char_to_byte(st.value.view(), 10));
    st.move_up();
    EXPECT_EQ(st.cursor, unicode::char_to_byte(st.value.view(), 4));
}

TEST(WideText, LineBreaksCountDisplayColumns) {
    using input::compute_line_breaks;
    EXPECT_EQ(compute_line_breaks("日本語 abc", 4), (std::vector<std::size_t>{0, 6, 10}));
    EXPECT_EQ(compute_line_breaks("ab日", 3), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(compute_line_breaks("⚠️ x", 2), (std::vector<std::size_t>{0, 7}));
    EXPECT_EQ(compute_line_breaks("日", 1), (std::vector<std::size_t>{0}));  // wider than the field: stays
    EXPECT_EQ(compute_line_breaks("hello world", 5), (std::vector<std::size_t>{0, 6}));
}

TEST(WideText, SingleLineCursorsStandAfterWideCharacters) {
    input::TextInputState st("");
    for (char32_t c : std::u32string(U"日本x")) st.insert_char(c);
    st.editing = true;
    st.cursor = unicode::char_to_byte(st.value, 2);
    Buffer buf = Buffer::empty(Rect{0, 0, 12, 3});
    input::TextInput{look(false)}.render(buf.area(), buf, st);
    EXPECT_EQ(buf.cell(5, 1)->symbol, "█");
    EXPECT_EQ(input::cursor_position("日本x", 6, Rect{10, 0, 10, 1}, false, Alignment::Right), (Position{19, 0}));

    input::LabeledInput labeled{look(false)};
    labeled.title = "Name";
    Buffer lb = Buffer::empty(Rect{0, 0, 14, 5});
    labeled.render(lb.area(), lb, st);
    EXPECT_EQ(lb.cell(6, 3)->symbol, "█");  // border, blank, then four columns of text
}

TEST(WideText, InputsTakeTheirBoxColour) {
    // A wrapped field keeps its last inner column for the scrollbar: only the box colours it.
    input::SecureTextInputState st("hint");
    auto l = look(true);
    l.box_color = Color::Magenta;
    Buffer buf = Buffer::empty(Rect{0, 0, 10, 4});
    input::SecureTextInput{l}.render(buf.area(), buf, st);
    EXPECT_EQ(buf.cell(8, 1)->fg, Color::Magenta);
    EXPECT_EQ(buf.cell(1, 1)->fg, Color::Gray);  // the placeholder keeps its own colour
    EXPECT_EQ(buf.cell(0, 0)->fg, Color::DarkGray);
}

// ---- Markdown ----

TEST(WideText, MarkdownCodeKeepsBlanksAndWrappedLinesKeepPrefixes) {
    std::vector<Line> lines;
    markdown::render_markdown_lines("```\nlet  x = 1;\n\tif a {\n```\n", 40, lines);
    ASSERT_EQ(lines.size(), 2u);
    const std::string nb = "\xC2\xA0";
    EXPECT_EQ(lines[0].plain(), nb + nb + "let" + nb + nb + "x" + nb + "=" + nb + "1;");
    EXPECT_EQ(lines[1].plain(), nb + nb + nb + nb + nb + nb + "if" + nb + "a" + nb + "{");

    lines.clear();
    markdown::render_markdown_lines("> one two three four five six\n\n- alpha beta gamma delta epsilon\n", 14, lines);
    std::vector<std::string> plain;
    for (const Line& l : lines) plain.push_back(l.plain());
    ASSERT_GE(plain.size(), 6u);
    for (const std::string& row : plain) EXPECT_LE(unicode::char_count(row), 14u) << row;
    std::size_t quote_rows = 0, list_rows = 0;
    for (const std::string& row : plain) {
        if (row.starts_with("│")) ++quote_rows;
        if (row.starts_with("- ") || row.starts_with(nb + nb)) ++list_rows;
    }
    EXPECT_GE(quote_rows, 2u) << "every wrapped quote row keeps its bar";
    EXPECT_GE(list_rows, 2u) << "wrapped item rows keep the item's indentation";
    EXPECT_EQ(plain.back().substr(0, 4), nb + nb);

    // A long code line is cut by columns, keeping its indentation and every character.
    lines.clear();
    markdown::render_markdown_lines("```\nfoo(a,  b);bar(c,d);\n```\n", 10, lines);
    std::string joined;
    for (const Line& l : lines) {
        EXPECT_EQ(l.plain().substr(0, 4), nb + nb);
        joined += l.plain().substr(4);
    }
    EXPECT_EQ(joined, "foo(a," + nb + nb + "b);bar(c,d);");
}

// ---- scroll views ----

namespace {
// The same pane drawn through a full off-screen surface, copied by hand: the reference.
template <class Draw>
Buffer reference_pane(Rect frame_area, Rect pane, std::uint16_t content_h, scroll::Scroll s, Draw&& draw) {
    Buffer frame = Buffer::empty(frame_area);
    const bool overflow = s.viewport_height < s.content_height;
    const std::uint16_t cw = overflow && pane.width ? pane.width - 1 : pane.width;
    const std::uint16_t rows = std::max(content_h, pane.height);
    Buffer full = Buffer::empty(Rect{pane.x, 0, cw, sat_add(rows, 16)});
    draw([&](auto&& widget, Rect area) {
        Rect c = area.intersection(full.area());
        if (!c.is_empty()) widget.render(c, full);
    });
    for (std::uint16_t r = 0; r < pane.height && s.offset + r < rows; ++r)
        for (std::uint16_t c = 0; c < cw; ++c)
            if (Cell* to = frame.cell(pane.x + c, pane.y + r)) *to = *full.cell(pane.x + c, s.offset + r);
    return frame;
}
}  // namespace

TEST(WideText, ScrollViewKeepsOnlyVisibleRowsWithTheSameOutput) {
    const Rect area{0, 0, 30, 12};
    const Rect pane{2, 1, 26, 9};
    const std::uint16_t content_h = 60;
    for (std::uint16_t offset : {0, 1, 7, 25, 51}) {
        scroll::Scroll s{offset, content_h, pane.height};
        auto draw = [&](auto&& put) {
            for (std::uint16_t y = 0; y < content_h; y += 5) {
                // Boxes that straddle the window's edges, with wide text inside.
                put(Paragraph(Text(kTexts[y / 5 % kTexts.size()] + " " + std::to_string(y)))
                        .wrap({true})
                        .block(Block::bordered().title("t" + std::to_string(y))),
                    Rect{pane.x, y, 20, 4});
            }
        };
        const Buffer want = reference_pane(area, pane, content_h, s, draw);
        Buffer got = Buffer::empty(area);
        auto view = scroll::ScrollView::begin(pane, content_h, s, std::nullopt);
        EXPECT_LE(view.buffer().content().size(), std::size_t{pane.width} * pane.height);
        EXPECT_EQ(view.buffer().area().height, content_h + 16);
        draw([&](auto&& widget, Rect r) { view.render_widget(widget, r); });
        std::move(view).finish_into(got);
        EXPECT_TRUE(frame_is(got, want.to_lines())) << "offset " << offset;
        EXPECT_EQ(got, want) << "offset " << offset;
    }
    // A pane of 65,535 rows and 200 columns costs its window, not its content.
    scroll::Scroll big{30000, 65535, 20};
    auto view = scroll::ScrollView::begin(Rect{0, 0, 200, 20}, 65535, big, std::nullopt);
    EXPECT_LE(view.buffer().content().size(), 200u * 20u);
}

TEST(WideText, StatefulInputsInAScrolledPaneAreClipped) {
    theme::Theme theme = theme::Theme::default_();
    input::TextInputState field("");
    for (char32_t c : std::u32string(U"日本語")) field.insert_char(c);
    field.editing = true;
    scroll::Scroll s{2, 0, 0};
    Buffer frame = Buffer::empty(Rect{0, 0, 20, 6});
    Frame f(frame);
    std::vector<Rect> regions;
    scroll::render_scrolled(
        f, Rect{0, 1, 20, 4}, 12, s, theme,
        [&](scroll::ScrollView& v) {
            v.render_stateful_widget(input::TextInput{look(false)}, Rect{0, 3, 19, 3}, field);
            v.render_stateful_widget(input::TextInput{look(false)}, Rect{0, 9, 19, 3}, field);  // off-window
        },
        [&](Rect r) { regions.push_back(r); });
    EXPECT_EQ(s.content_height, 12);
    EXPECT_EQ(s.viewport_height, 4);
    EXPECT_EQ(s.offset, 2);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], (Rect{0, 1, 20, 4}));
    // Content rows 2-5 show in frame rows 1-4: the field (content rows 3-5) in frame rows 2-4.
    const auto lines = frame.to_lines();
    EXPECT_TRUE(lines[0].find_first_not_of(' ') == std::string::npos);
    EXPECT_TRUE(lines[2].starts_with("┌")) << lines[2];
    EXPECT_NE(lines[3].find("日本語█"), std::string::npos) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("└")) << lines[4];
    EXPECT_TRUE(lines[5].find_first_not_of(' ') == std::string::npos);
    const Symbol bar = frame.cell(19, 1)->symbol;
    EXPECT_TRUE(bar == "▐" || bar == "▕") << bar;  // the scrollbar column
    // The offset is clamped when the content shrinks; no region when it fits.
    s.offset = 50;
    regions.clear();
    scroll::render_scrolled(
        f, Rect{0, 1, 20, 4}, 3, s, theme, [](scroll::ScrollView&) {}, [&](Rect r) { regions.push_back(r); });
    EXPECT_EQ(s.offset, 0);
    EXPECT_TRUE(regions.empty());
}

TEST(WideText, LineStyleFillsTheWholeRow) {
    Buffer buf = Buffer::empty(Rect{0, 0, 30, 1});
    Line header(" Vantelle ⚠️");
    header.style = Style{}.with_fg(Color::Blue).with_bg(Color::Black);
    Paragraph(Text(header)).render(buf.area(), buf);
    for (std::uint16_t x = 0; x < 30; ++x) EXPECT_EQ(buf.cell(x, 0)->bg, Color::Black) << x;
    Line mark("◉ Connected ");
    mark.style = Style{}.with_fg(Color::Green);
    Paragraph(Text(mark)).alignment(Alignment::Right).render(buf.area(), buf);
    EXPECT_EQ(buf.cell(0, 0)->bg, Color::Black);
    EXPECT_EQ(buf.cell(29, 0)->fg, Color::Green);
}
