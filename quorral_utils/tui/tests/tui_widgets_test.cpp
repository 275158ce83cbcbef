/*
 * Tests for constraint solving, block borders and titles, word wrapping, paragraph drawing and the
 * scrollbar. Most tests draw a widget into a fresh blank buffer through draw and compare the rows
 * that to_lines returns with expected strings. Table tests loop over their cases and tag each
 * failure with the case index or text. The last test builds its expected buffer by hand from
 * truncate_lines and seeded random input, so a paragraph drawn without wrapping must put every
 * cluster exactly where those rows say.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scrollbar.hpp"
#include "quorral_utils/tui/wrap.hpp"

using namespace quorral_utils::tui;
using Lines = std::vector<std::string>;
using C = Constraint;

namespace {
// Renders the widget over the whole of a blank buffer placed at the origin, so the returned rows
// map one to one to the widget's area; W only needs a const render(Rect, Buffer&).
template <class W>
Lines draw(const W& w, std::uint16_t width, std::uint16_t height) {
    Buffer buf = Buffer::empty({0, 0, width, height});
    w.render(buf.area(), buf);
    return buf.to_lines();
}
// Keeps only the widths or only the heights, so a split can be checked by its sizes whatever its
// positions.
std::vector<std::uint16_t> sizes(const std::vector<Rect>& rs, bool horizontal) {
    std::vector<std::uint16_t> out;
    for (const auto& r : rs) out.push_back(horizontal ? r.width : r.height);
    return out;
}
}  // namespace

TEST(TuiLayout, SplitTable) {
    struct Case {
        std::vector<Constraint> cs;
        std::uint16_t total;
        std::vector<std::uint16_t> want;
    };
    // Worked case: in 20 cells, {length 3, percentage 10, length 4} gives the percentage 2 at
    // first, but as the weakest kind it grows to 13 so that the lengths keep 3 and 4 and the parts
    // fill the total.
    const std::vector<Case> cases = {
        {{C::length(1), C::length(1), C::min(0)}, 10, {1, 1, 8}},
        {{C::percentage(50), C::percentage(50)}, 11, {6, 5}},
        {{C::percentage(40), C::percentage(20), C::percentage(40)}, 50, {20, 10, 20}},
        {{C::ratio(1, 3), C::ratio(2, 3)}, 9, {3, 6}},
        {{C::length(3), C::length(4)}, 20, {3, 17}},                        // the last part takes what is left
        {{C::length(3), C::percentage(10), C::length(4)}, 20, {3, 13, 4}},  // weakest kind grows
        {{C::min(2), C::length(3), C::min(2)}, 11, {4, 3, 4}},              // Min parts share the rest
        {{C::length(8), C::length(8)}, 10, {8, 2}},                         // too little space: cut from the end
        {{C::min(4), C::percentage(50)}, 6, {4, 2}},                        // Min holds, the percentage gives way
        {{C::length(5), C::max(3)}, 20, {17, 3}},
        {{C::length(5)}, 0, {0}},
        {{}, 5, {}},
    };
    // The index goes into each failure message because the cases differ only in data.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(solve_constraints(c.cs, c.total), c.want) << "case " << i;
    }
}

TEST(TuiLayout, DirectionsAndMarginsTileTheArea) {
    const Rect area{5, 3, 20, 10};
    // Heights 2, 7 and 1 fill the 10 rows, and each part starts where the one before it ends: y 3,
    // 5 and 12.
    const auto rows = Layout::vertical({C::length(2), C::min(0), C::length(1)}).split(area);
    EXPECT_EQ(rows[0], (Rect{5, 3, 20, 2}));
    EXPECT_EQ(rows[1], (Rect{5, 5, 20, 7}));
    EXPECT_EQ(rows[2], (Rect{5, 12, 20, 1}));
    // A margin of 1 shrinks 20x10 at (5, 3) to 18x8 at (6, 4), which the two halves split as 9 and
    // 9.
    const auto cols = Layout::horizontal({C::percentage(50), C::percentage(50)}).with_margin(1).split(area);
    EXPECT_EQ(cols[0], (Rect{6, 4, 9, 8}));
    EXPECT_EQ(cols[1], (Rect{15, 4, 9, 8}));
    // A quarter of 10 is 2.5; the sizes come out as 3, 2, 3, 2, which still add up to 10.
    EXPECT_EQ(
        sizes(Layout::horizontal({C::ratio(1, 4), C::ratio(1, 4), C::ratio(1, 4), C::ratio(1, 4)}).split({0, 0, 10, 1}),
              true),
        (std::vector<std::uint16_t>{3, 2, 3, 2}));
}

TEST(TuiBlock, BordersAndTitles) {
    EXPECT_EQ(draw(Block::bordered().title(" Info "), 10, 3), (Lines{"┌ Info ──┐", "│        │", "└────────┘"}));
    EXPECT_EQ(draw(Block::bordered().border_type(BorderType::Rounded).title(Line("ab").centered()), 8, 3),
              (Lines{"╭──ab──╮", "│      │", "╰──────╯"}));
    // A right-aligned title ends next to the right corner instead of starting after the left one.
    EXPECT_EQ(draw(Block::bordered().title("xy").title_alignment(Alignment::Right), 6, 2), (Lines{"┌──xy┐", "└────┘"}));
    // A title wider than the room between the corners is cut.
    EXPECT_EQ(draw(Block::bordered().title("abcdefgh"), 6, 2), (Lines{"┌abcd┐", "└────┘"}));
    // With only the top and left borders, the top-left corner is drawn and the top line runs to
    // the right edge with no closing corner.
    EXPECT_EQ(draw(Block().borders(Borders::Top | Borders::Left), 4, 3), (Lines{"┌───", "│   ", "│   "}));
    EXPECT_EQ(draw(Block().borders(Borders::Bottom), 3, 2), (Lines{"   ", "───"}));
    // Too small for the corners to meet: still nothing outside the area.
    EXPECT_EQ(draw(Block::bordered(), 1, 1), (Lines{"┌"}));
}

// The border style colours the border and the title cells; the title's own style adds bold on top.
// The block style sets the background of the inside but leaves its foreground at Reset.
TEST(TuiBlock, StylesAndInnerArea) {
    Buffer buf = Buffer::empty({0, 0, 8, 3});
    Block::bordered()
        .border_style(Style{}.with_fg(Color::Red))
        .title(Line("T", Style{}.add(Modifier::Bold)))
        .style(Style{}.with_bg(Color::Blue))
        .render(buf.area(), buf);
    EXPECT_EQ(buf.cell(0, 0)->fg, Color::Red);
    EXPECT_EQ(buf.cell(1, 0)->fg, Color::Red);  // the title keeps the border colour
    EXPECT_TRUE(contains(buf.cell(1, 0)->modifier, Modifier::Bold));
    EXPECT_EQ(buf.cell(3, 1)->bg, Color::Blue);
    EXPECT_EQ(buf.cell(3, 1)->fg, Color::Reset);

    // Each bordered side takes one cell: 10x5 at (2, 2) leaves 8x3 at (3, 3), while 1x1 leaves a
    // zero-size rect at (3, 3). A title alone takes the top row.
    EXPECT_EQ(Block::bordered().inner({2, 2, 10, 5}), (Rect{3, 3, 8, 3}));
    EXPECT_EQ(Block::bordered().inner({2, 2, 1, 1}), (Rect{3, 3, 0, 0}));
    EXPECT_EQ(Block().title("x").inner({0, 0, 4, 4}), (Rect{0, 1, 4, 3}));
    EXPECT_EQ(Block().borders(Borders::Left | Borders::Right).inner({0, 0, 4, 4}), (Rect{1, 0, 2, 4}));
}

// The cleared rect is 5 rows tall in a 2-row buffer; only the cells inside the buffer are reset,
// background included, and the other cells keep their red background.
TEST(TuiBlock, ClearResetsCells) {
    Buffer buf = Buffer::with_lines({"abcd", "efgh"});
    buf.set_style(buf.area(), Style{}.with_bg(Color::Red));
    Clear{}.render({1, 0, 2, 5}, buf);
    EXPECT_EQ(buf.to_lines(), (Lines{"a  d", "e  h"}));
    EXPECT_EQ(buf.cell(1, 0)->bg, Color::Reset);
    EXPECT_EQ(buf.cell(0, 0)->bg, Color::Red);
}

// Rows that word wrapping gives, with and without trimming.
TEST(TuiWrap, WordWrapTable) {
    // trimmed holds the rows for wrap_plain with trimming on, kept the rows with it off.
    struct Case {
        std::string text;
        std::uint16_t width;
        Lines trimmed;
        Lines kept;
    };
    const std::vector<Case> cases = {
        {"alpha beta gamma delta epsilon zeta eta theta",
         11,
         {"alpha beta", "gamma delta", "epsilon", "zeta eta", "theta"},
         {"alpha beta", "gamma delta", "epsilon", "zeta eta", "theta"}},
        {"hello world", 5, {"hello", "world"}, {"hello", "world"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}, {"abc", "def", "gh"}},
        // Leading white space that pushes the first word over the edge leaves an empty row when trimmed.
        {"  indented text", 8, {"", "indented", "text"}, {"  indent", "ed text"}},
        {"a  b", 2, {"a", "b"}, {"a", "b"}},
        {"AAA AAA AAAAA AA AAAAAA\n B\n  C\n   D",
         10,
         {"AAA AAA", "AAAAA AA", "AAAAAA", "B", "C", "D"},
         {"AAA AAA", "AAAAA AA", "AAAAAA", " B", "  C", "   D"}},
        {"               4 Indent\n                 must wrap!",
         10,
         {"4 Indent", "", "must wrap!"},
         {"          ", "    4", "Indent", "          ", "      must", "wrap!"}},
        {"AAAAAAAAAAAAAAAAAAAA    AAA", 20, {"AAAAAAAAAAAAAAAAAAAA", "AAA"}, {"AAAAAAAAAAAAAAAAAAAA", "   AAA"}},
        {"", 5, {""}, {""}},
        {" \nx", 4, {"", "x"}, {"", " ", "x"}},  // a line of only white space
        {"bca \nd", 3, {"bca", "d"}, {"bca", "d"}},
        {"one\n\ntwo", 10, {"one", "", "two"}, {"one", "", "two"}},
        {"日本語の文", 5, {"日本", "語の", "文"}, {"日本", "語の", "文"}},
        {"ab 日本", 3, {"ab", "日", "本"}, {"ab", "日", "本"}},
        {"a\n", 3, {"a"}, {"a"}},
    };
    // wrapped_line_count must agree with the number of untrimmed rows, so both paths have to break
    // lines the same way.
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_plain(c.text, c.width, true), c.trimmed) << '"' << c.text << "\" trimmed";
        EXPECT_EQ(wrap_plain(c.text, c.width, false), c.kept) << '"' << c.text << "\" kept";
        EXPECT_EQ(wrapped_line_count(Text(c.text), c.width, false), c.kept.size());
    }
    // A width of 0 gives no rows at all, not a single empty one.
    EXPECT_TRUE(wrap_plain("abc", 0, false).empty());
}

// The second row holds "cd", which starts at byte 3 of the line; its graphemes get the line's blue
// background under the span's bold, and the first row keeps the first span's red.
TEST(TuiWrap, GraphemesCarryStylesAndOffsets) {
    Line line(std::vector<Span>{Span("ab ", Style{}.with_fg(Color::Red)), Span("cd", Style{}.add(Modifier::Bold))});
    line.style = Style{}.with_bg(Color::Blue);
    const auto rows = word_wrap(Text(line), 3, true);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].graphemes.size(), 2u);
    EXPECT_EQ(rows[1].graphemes[0].offset, 3u);
    EXPECT_EQ(rows[1].graphemes[0].style.bg, Color::Blue);
    EXPECT_EQ(rows[1].graphemes[0].style.add_modifier, Modifier::Bold);
    EXPECT_EQ(rows[0].graphemes[0].style.fg, Color::Red);
    // The literal is split in two so that the hex escape ends after FF instead of taking in the b;
    // the invalid byte still counts as one grapheme, leaving b as the third at byte offset 2.
    const auto bad = styled_graphemes(Line("a\xFF"
                                           "b"),
                                      Style{});
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[2].offset, 2u);
}

TEST(TuiParagraph, AlignmentWrapAndScroll) {
    EXPECT_EQ(draw(Paragraph(Text("ab\nabcd")).alignment(Alignment::Right), 5, 2), (Lines{"   ab", " abcd"}));
    // Centring "ab" in 6 columns leaves 2 spaces on each side.
    EXPECT_EQ(draw(Paragraph(Text("ab\nabcde")).alignment(Alignment::Center), 6, 2), (Lines{"  ab  ", " abcde"}));
    // Without wrapping, long lines are cut at the right edge whatever the alignment.
    EXPECT_EQ(draw(Paragraph(Text("abcdefgh")).alignment(Alignment::Center), 4, 1), (Lines{"abcd"}));
    Text mixed("left");
    mixed.lines.push_back(Line("right").right_aligned());
    EXPECT_EQ(draw(Paragraph(mixed), 7, 2), (Lines{"left   ", "  right"}));
    // Wrapping in 5 columns gives "aa bb" and "cc dd"; scroll(1) skips the first of them, so the
    // second row of the pane stays blank.
    EXPECT_EQ(draw(Paragraph(Text("aa bb cc dd")).wrap({true}).scroll(1), 5, 2), (Lines{"cc dd", "     "}));
    // With trimming off, the second row " zz " keeps the space that sat before "zz".
    EXPECT_EQ(draw(Paragraph(Text("x yy zz")).wrap({false}).alignment(Alignment::Center), 4, 3),
              (Lines{"x yy", " zz ", "    "}));
    EXPECT_EQ(draw(Paragraph(Text("hello there")).wrap({true}).block(Block::bordered().title("T")), 9, 4),
              (Lines{"┌T──────┐", "│hello  │", "│there  │", "└───────┘"}));
    // A 2x2 bordered block has no inner room, so none of the text is drawn.
    EXPECT_EQ(draw(Paragraph(Text("abc")).block(Block::bordered()), 2, 2), (Lines{"┌┐", "└┘"}));
}

// For widths 1 to 29 and both trim modes, line_count must match the rows that render writes; the
// buffer has two spare rows so that the row after the count can be checked as blank.
TEST(TuiParagraph, LineCountMatchesDrawnRows) {
    const std::string text = "The quick brown fox jumps over the lazy dog.\n\n  Indented, with  double  spaces.";
    for (std::uint16_t width = 1; width < 30; ++width) {
        for (bool trim : {true, false}) {
            const Paragraph p = Paragraph(Text(text)).wrap({trim});
            const auto n = p.line_count(width);
            Buffer buf = Buffer::empty({0, 0, width, static_cast<std::uint16_t>(n + 2)});
            p.render(buf.area(), buf);
            const auto lines = buf.to_lines();
            // Rows past the count stay blank, the row before them is written (the text ends in a word).
            EXPECT_EQ(lines[n], std::string(width, ' ')) << width;
            EXPECT_NE(lines[n - 1], std::string(width, ' ')) << width;
        }
    }
    // A zero width gives 0 rows; a border adds 2 rows and 2 columns, so 2 lines count 4 rows and a
    // longest line of 3 gives width 5.
    EXPECT_EQ(Paragraph(Text("a b")).wrap({true}).line_count(0), 0u);
    EXPECT_EQ(Paragraph(Text("a\nb")).block(Block::bordered()).line_count(5), 4u);
    EXPECT_EQ(Paragraph(Text("abc\nde")).block(Block::bordered()).line_width(), 5u);
}

// The span's red wins over the text's green for the first cell, the second falls back to the
// text's colours, and the paragraph's italic reaches even the third cell past the text.
TEST(TuiParagraph, StylesLayerTextLineSpan) {
    Text t(Line(std::vector<Span>{Span("a", Style{}.with_fg(Color::Red)), Span("b")}));
    t.style = Style{}.with_fg(Color::Green).with_bg(Color::Black);
    Buffer buf = Buffer::empty({0, 0, 3, 1});
    Paragraph(t).style(Style{}.add(Modifier::Italic)).render(buf.area(), buf);
    EXPECT_EQ(buf.cell(0, 0)->fg, Color::Red);
    EXPECT_EQ(buf.cell(1, 0)->fg, Color::Green);
    EXPECT_EQ(buf.cell(1, 0)->bg, Color::Black);
    EXPECT_TRUE(contains(buf.cell(2, 0)->modifier, Modifier::Italic));
}

TEST(TuiScrollbar, ThumbGeometry) {
    // The arrows are removed so the whole column is track, and the symbols are set so that thumb
    // and track can be told apart.
    Scrollbar bar;
    bar.begin_symbol.reset();
    bar.end_symbol.reset();
    bar.track_symbol = "▕";
    bar.thumb_symbol = "▐";
    bar.thumb_style = Style{}.with_fg(Color::Magenta);
    // Maps the third cell of each row to '.' for blank, '#' for the thumb and '|' for the track;
    // substr(2) works because the first two cells are one-byte spaces.
    auto column = [&](ScrollbarState st, std::uint16_t h) {
        Buffer buf = Buffer::empty({0, 0, 3, h});
        bar.render(buf.area(), buf, st);
        std::string col;
        for (const auto& l : buf.to_lines()) col += l.substr(2) == " " ? "." : (l.substr(2) == "▐" ? "#" : "|");
        return col;
    };
    EXPECT_EQ(column({5, 0, 3}, 3), "#||");
    EXPECT_EQ(column({5, 2, 3}, 3), "|#|");
    EXPECT_EQ(column({5, 4, 3}, 3), "||#");
    // A position past the end draws the thumb the same as the last position does.
    EXPECT_EQ(column({5, 99, 3}, 3), "||#");  // position past the end is clamped
    EXPECT_EQ(column({20, 0, 10}, 10), "###|||||||");
    EXPECT_EQ(column({20, 10, 10}, 10), "|||####|||");
    EXPECT_EQ(column({0, 0, 3}, 3), "...");  // no content, nothing drawn
    Buffer buf = Buffer::empty({0, 0, 1, 3});
    bar.render(buf.area(), buf, {5, 0, 3});
    EXPECT_EQ(buf.cell(0, 0)->fg, Color::Magenta);

    // With arrows (the default) the track is two rows shorter.
    Scrollbar arrows;
    Buffer b2 = Buffer::empty({0, 0, 1, 5});
    arrows.render(b2.area(), b2, {5, 0, 3});
    EXPECT_EQ(b2.to_lines(), (Lines{"↑", "█", "║", "║", "↓"}));
}

// A paragraph without wrapping draws its lines straight from the spans; the cells are those
// of the rows truncate_lines gives, drawn cluster by cluster at the aligned position.
TEST(TuiParagraph, UnwrappedLinesDrawWhatTruncateLinesKeeps) {
    // The fixed seed makes every round repeatable; the fragments mix wide, combining, emoji,
    // control and invalid bytes, so the cluster widths vary.
    std::mt19937 rng(99);
    const std::vector<std::string> fragments = {"ab",     " ",    "日本",        "é",   "e\xCC\x81",
                                                "⚠️", "\t",   "\x01",        "🇩🇪x", "wide 漢字 end",
                                                "\xFF",   "────", "\xE2\x80\x8B"};
    const Style styles[] = {Style{}, Style{}.with_fg(Color::Red), Style{}.with_bg(Color::Blue).bold(),
                            Style{}.remove(Modifier::Bold).with_fg(Color::rgb(1, 2, 3))};
    const Alignment aligns[] = {Alignment::Left, Alignment::Center, Alignment::Right};
    for (int round = 0; round < 300; ++round) {
        Text text;
        const std::size_t n_lines = rng() % 6;
        for (std::size_t l = 0; l < n_lines; ++l) {
            Line line;
            for (std::size_t k = rng() % 4; k > 0; --k)
                line.spans.push_back(
                    Span(fragments[rng() % fragments.size()] + fragments[rng() % fragments.size()], styles[rng() % 4]));
            line.style = styles[rng() % 4];
            if (rng() % 3 == 0) line.alignment = aligns[rng() % 3];
            text.lines.push_back(line);
        }
        text.style = styles[rng() % 4];
        if (rng() % 2 == 0) text.alignment = aligns[rng() % 3];
        const Alignment paragraph_align = aligns[rng() % 3];
        const auto scroll = static_cast<std::uint16_t>(rng() % 3);
        const Rect area{static_cast<std::uint16_t>(rng() % 3), static_cast<std::uint16_t>(rng() % 2),
                        static_cast<std::uint16_t>(1 + rng() % 12), static_cast<std::uint16_t>(1 + rng() % 5)};
        // 14x6 covers the largest area the round can pick: x up to 2 plus width up to 12, y up to
        // 1 plus height up to 5. The green dots show any cell that is written outside the area.
        const Buffer start = Buffer::filled(Rect{0, 0, 14, 6}, Cell{}.set_char('.').set_bg(Color::Green));

        Buffer got = start;
        Paragraph(text).alignment(paragraph_align).scroll(scroll).render(area, got);

        Buffer expected = start;
        const auto rows = truncate_lines(text, area.width, paragraph_align);
        // Skips the first `scroll` rows and stops at the area's height; each drawn row first gets
        // its source line's style across the full width, then its clusters at the aligned x, with
        // zero-width clusters only moving x by 0.
        for (std::size_t i = scroll; i < rows.size() && i - scroll < area.height; ++i) {
            const auto y = static_cast<std::uint16_t>(area.y + (i - scroll));
            expected.set_style(Rect{area.x, y, area.width, 1}, text.lines[rows[i].source_line].style);
            std::uint16_t x = sat_add(area.x, line_offset(rows[i].width, area.width, rows[i].alignment));
            for (const auto& g : rows[i].graphemes) {
                if (g.width > 0) expected.put_cluster(x, y, g.symbol, g.width, g.style);
                x = sat_add(x, g.width);
            }
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}
