/*
 * Tests the chart helpers: the number text of format_divided_value, the axis, grid, bars and
 * labels of BarChartWidget, and the framed heading of MetricCard. Chart tests build their widget
 * through chart(), render it into a Buffer, then check whole rows with frame_is or single cells
 * for symbol and colour. Two tests draw the same chart into a full buffer and into one that holds
 * only part of it, and require the cells it holds to match, so clipping changes nothing that is
 * drawn.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/charts.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::charts;
using widgets_test::frame_is;
using widgets_test::repeat;

// With a divisor of 0 or 1 the prefix is left out and whole numbers get a K or M suffix. Exact
// multiples print without decimals, others with one. Rounding never moves up a suffix: 999999
// gives 1000.0K. With a larger divisor the prefix and two decimals appear. The cases expect halves
// to go to the even digit: 1250 gives 1.2K, 1350 gives 1.4K, and 125/1000 gives $0.12.
TEST(FormatDividedValue, Table) {
    struct Case {
        std::uint64_t v, d;
        const char* prefix;
        const char* want;
    };
    const Case cases[] = {
        {0, 1, "", "0"},
        {999, 1, "", "999"},
        {1000, 1, "", "1K"},
        {1500, 1, "", "1.5K"},
        {12300, 1, "", "12.3K"},
        {999999, 1, "", "1000.0K"},
        {1000000, 1, "", "1M"},
        {123456789, 1, "", "123.5M"},
        {5, 0, "$", "5"},
        {1250, 1, "", "1.2K"},
        {1350, 1, "", "1.4K"},
        {2000, 1, "$", "2K"},
        {0, 100, "$", "$0.00"},
        {50, 100, "$", "$0.50"},
        {12345, 100, "$", "$123.45"},
        {123456789, 100, "$", "$1.23M"},
        {1, 3, "$", "$0.33"},
        {2000, 3, "$", "$666.67"},
        {125, 1000, "$", "$0.12"},
        {375, 1000, "$", "$0.38"},
        {999999999, 1000, "$", "$1000.00K"},
        {1000000, 1000, "$", "$1.00K"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_divided_value(c.v, c.d, c.prefix), c.want) << c.v << "/" << c.d;
}

namespace {
const theme::Theme kTheme = theme::Theme::default_();

// Every chart test shares this configuration, with an empty prefix, kTheme and green bars.
// WideBarsKeepTwoCellGlyph changes bar_width afterwards.
BarChartWidget chart(const std::vector<BarEntry>& entries) {
    return BarChartWidget{entries, "", 1, kTheme, 2, 1, 3, Color::Green};
}
}  // namespace

TEST(BarChart, CutAtTheBuffersLeftEdgeKeepsWholeCharacters) {
    // Drawn into a buffer that starts inside the chart: the columns it holds match the
    // whole chart's, box-drawing runs and the axis included.
    std::vector<BarEntry> e{{"a", 10}, {"b", 50}, {"c", 100}, {"d", 30}};
    Buffer whole = Buffer::empty(Rect{0, 0, 30, 10});
    chart(e).render(whole.area(), whole);
    // The axis line sits in column 4, so these cuts start on the label, on the axis and inside the
    // grid. Layout still uses whole.area(), so part gets only the cells it holds.
    for (std::uint16_t left : {3, 4, 5, 6}) {
        Buffer part = Buffer::empty(Rect{left, 0, static_cast<std::uint16_t>(30 - left), 10});
        chart(e).render(whole.area(), part);
        for (std::uint16_t y = 0; y < 10; ++y)
            for (std::uint16_t x = left; x < 30; ++x)
                EXPECT_EQ(part.cell(x, y)->symbol.view(), whole.cell(x, y)->symbol.view())
                    << "left " << left << " at " << x << "," << y;
    }
}

TEST(BarChart, FourEntriesFrame) {
    std::vector<BarEntry> e{{"a", 10}, {"b", 50}, {"c", 100}, {"d", 30}};
    Buffer buf = Buffer::empty(Rect{0, 0, 30, 10});
    chart(e).render(buf.area(), buf);
    const std::string g = "─", b = "██";
    // The value axis takes five columns, so the plot has 25. Bars are two wide with a pitch of
    // three and fill the rightmost slots, leaving one trailing column. The value 10 is too small
    // to fill a row, so "a" shows a label but no bar. The labels of b and c are left out.
    EXPECT_TRUE(frame_is(buf, {
                                  "100 ├" + repeat(g, 19) + b + repeat(g, 4),
                                  "    │" + repeat(" ", 19) + b + "    ",
                                  " 80 ├" + repeat(g, 19) + b + repeat(g, 4),
                                  "    │" + repeat(" ", 19) + b + "    ",
                                  " 60 ├" + repeat(g, 16) + b + g + b + repeat(g, 4),
                                  " 40 ├" + repeat(g, 16) + b + g + b + repeat(g, 4),
                                  "    │" + repeat(" ", 16) + b + " " + b + " " + b + " ",
                                  " 20 ├" + repeat(g, 16) + b + g + b + g + b + g,
                                  "    ┴" + repeat(g, 25),
                                  repeat(" ", 19) + "a" + repeat(" ", 8) + "d ",
                              }));
    // Axis and texts in dim, bars in the bar colour.
    EXPECT_EQ(buf.cell(4, 0)->fg, kTheme.dim);
    // Column 0 is the "1" of the "100" label.
    EXPECT_EQ(buf.cell(0, 0)->fg, kTheme.dim);
    EXPECT_EQ(buf.cell(24, 0)->fg, Color::Green);
    // Column 19 of the last row is the label "a".
    EXPECT_EQ(buf.cell(19, 9)->fg, kTheme.dim);
}

TEST(BarChart, TooManyBarsShowTheLatest) {
    std::vector<BarEntry> e;
    // The values run 7, 14, …, 98, more than the 30-column plot can hold.
    for (int i = 1; i <= 14; ++i) e.push_back({std::string(1, static_cast<char>('a' + i - 1)), std::uint64_t(7 * i)});
    Buffer buf = Buffer::empty(Rect{0, 0, 30, 8});
    chart(e).render(buf.area(), buf);
    auto rows = buf.to_lines();
    // Axis 4 columns ("98" + 2): the plot starts at column 4; entry 7 (index 6, 49) is the first bar.
    EXPECT_EQ(rows[0].substr(0, 6), "98 ├");
    // Labels of the 14th, 11th and 8th entries (n, k, h), centred under their bars.
    const std::string& labels = rows[7];
    EXPECT_EQ(labels, repeat(" ", 8) + "h" + repeat(" ", 8) + "k" + repeat(" ", 8) + "n   ");
    // The tallest bar reaches the top plot row at the last slot (columns 25-26).
    EXPECT_EQ(buf.cell(25, 0)->symbol, "█");
    EXPECT_EQ(buf.cell(4, 5)->symbol, "█");  // first shown bar (49 of 98: 3 rows of 6)
    // Two rows above the first bar's top, its column shows the grid line.
    EXPECT_EQ(buf.cell(4, 2)->symbol, "─");
}

TEST(BarChart, DegenerateInputs) {
    std::vector<BarEntry> zeros{{"x", 0}, {"y", 0}};
    Buffer buf = Buffer::empty(Rect{0, 0, 12, 5});
    chart(zeros).render(buf.area(), buf);
    auto rows = buf.to_lines();
    // With every value 0 the scale still runs from 0 to 1, so there is no division by zero and the
    // label is one column wide.
    EXPECT_EQ(rows[0], "1 ├" + repeat("─", 9));  // ticks 0 and 1; 1 on the top row
    for (const auto& r : rows) EXPECT_EQ(r.find("█"), std::string::npos);

    // An area only two rows high or two columns wide draws nothing at all, not even the axis.
    for (Rect small : {Rect{0, 0, 12, 2}, Rect{0, 0, 2, 5}}) {
        Buffer b = Buffer::empty(Rect{0, 0, 12, 5});
        std::vector<BarEntry> one{{"a", 5}};
        chart(one).render(small, b);
        EXPECT_EQ(b, Buffer::empty(Rect{0, 0, 12, 5}));
    }
    // With no entries the buffer stays untouched.
    std::vector<BarEntry> none;
    Buffer b = Buffer::empty(Rect{0, 0, 12, 5});
    chart(none).render(b.area(), b);
    EXPECT_EQ(b, Buffer::empty(Rect{0, 0, 12, 5}));
}

TEST(BarChart, WideBarsKeepTwoCellGlyph) {
    std::vector<BarEntry> e{{"a", 4}, {"b", 4}};
    Buffer buf = Buffer::empty(Rect{0, 0, 14, 6});
    BarChartWidget w = chart(e);
    w.bar_width = 3;
    w.render(buf.area(), buf);
    // slot 4, total 8 in a 11-column plot (axis "4" + 2 = 3): bars at columns 6 and 10.
    EXPECT_EQ(buf.cell(6, 3)->symbol, "█");
    EXPECT_EQ(buf.cell(7, 3)->symbol, "█");
    // With bar_width 3 the bar glyph still fills only two cells.
    EXPECT_EQ(buf.cell(8, 3)->symbol, "─");  // the third column shows the grid, no bar
    EXPECT_EQ(buf.cell(10, 3)->symbol, "█");
}

TEST(BarChart, DivisorAndPrefixOnAxis) {
    std::vector<BarEntry> e{{"a", 1500000}, {"b", 3000000}};
    Buffer buf = Buffer::empty(Rect{0, 0, 20, 6});
    BarChartWidget{e, "$", 1, kTheme, 2, 1, 3, Color::Green}.value_divisor(1000000).render(buf.area(), buf);
    // The divisor turns 3000000 into the top tick $3.00.
    EXPECT_EQ(buf.to_lines()[0].substr(0, 6), "$3.00 ");
    // A divisor of 0 is stored as 1, so values are never divided by zero.
    EXPECT_EQ((BarChartWidget{e, "", 1, kTheme, 2, 1, 3, Color::Green}.value_divisor(0).divisor), 1u);
}

TEST(MetricCard, DrawsHeadingAndReturnsTheRest) {
    Buffer buf = Buffer::empty(Rect{0, 0, 12, 7});
    MetricCard card{"Tokens", "1,234", kTheme, std::nullopt};
    // The heading takes rows 1 and 2 and row 3 is a spacer. The rest is the inner area from row 4
    // down to the bottom border: 7 - 4 - 1 = 2 rows.
    Rect rest = card.render_into(buf, buf.area());
    EXPECT_EQ(rest, (Rect{1, 4, 10, 2}));
    EXPECT_TRUE(frame_is(buf, {
                                  "╭──────────╮",
                                  "│ Tokens   │",
                                  "│ 1,234    │",
                                  "│          │",
                                  "│          │",
                                  "│          │",
                                  "╰──────────╯",
                              }));
    // The border takes the surface colour, the heading dim, and the value secondary and bold. The
    // inner fill uses mantle only when the theme sets a background.
    EXPECT_EQ(buf.cell(0, 0)->fg, kTheme.surface);
    EXPECT_EQ(buf.cell(2, 1)->fg, kTheme.dim);
    EXPECT_EQ(buf.cell(2, 2)->fg, kTheme.secondary);
    EXPECT_TRUE(contains(buf.cell(2, 2)->modifier, Modifier::Bold));
    EXPECT_EQ(buf.cell(5, 4)->bg, kTheme.mantle);  // the theme has a background

    theme::Theme plain = kTheme;
    plain.background.reset();
    Buffer b2 = Buffer::empty(Rect{0, 0, 12, 5});
    // The fourth argument sets the value's colour. At five rows high the returned area keeps y 4
    // but has height 0.
    Rect r2 = MetricCard{"T", "v", plain, Color::Red}.render_into(b2, b2.area());
    EXPECT_EQ(r2, (Rect{1, 4, 10, 0}));
    EXPECT_EQ(b2.cell(5, 3)->bg, Color::Reset);
    EXPECT_EQ(b2.cell(2, 2)->fg, Color::Red);
}

// Drawn into a buffer that holds only part of the chart (a window of rows, as a scrolled
// pane stores; or fewer columns and rows than the chart's area), the chart's cells are those
// of the whole drawing, and nothing lands outside.
TEST(BarChart, PartialBuffersHoldTheirPartOfTheWholeDrawing) {
    std::vector<BarEntry> e;
    // The values cycle through 1000 to 8976, and 40 bars do not fit in 60 columns.
    for (int i = 0; i < 40; ++i) e.push_back({std::to_string(i), std::uint64_t(1000 + 997 * (i % 9))});
    const Rect area{2, 1, 60, 14};
    Buffer whole = Buffer::empty(Rect{0, 0, 70, 20});
    chart(e).render(area, whole);
    // The check compares only the cells that part stores, so windowed buffers are checked just on
    // their rows.
    const auto same_where_stored = [&](const Buffer& part) {
        const Rect s = part.stored_area();
        for (std::uint16_t y = s.y; y < s.bottom(); ++y)
            for (std::uint16_t x = s.x; x < s.right(); ++x)
                if (!(*part.cell(x, y) == *whole.cell(x, y))) return false;
        return true;
    };
    for (const auto& [first, rows] : {std::pair{0, 5}, std::pair{4, 6}, std::pair{12, 8}}) {
        // Only rows first to first + rows - 1 are stored, and the chart still lays out for the
        // full area.
        Buffer window = Buffer::windowed(Rect{0, 0, 70, 20}, first, rows, Cell{});
        chart(e).render(area, window);
        EXPECT_TRUE(same_where_stored(window)) << first;
    }
    // The cuts are narrower, shorter, and both, against the chart's area.
    for (const Rect cut : {Rect{0, 0, 40, 20}, Rect{0, 0, 70, 9}, Rect{0, 0, 25, 12}}) {
        Buffer part = Buffer::empty(cut);
        chart(e).render(area, part);
        EXPECT_TRUE(same_where_stored(part)) << cut.width << "x" << cut.height;
    }
}
