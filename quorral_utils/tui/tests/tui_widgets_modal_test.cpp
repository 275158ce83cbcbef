/*
 * Checks the layout and drawing of the modal box, the bordered button and the panel header. The
 * modal uses its fixed width and height when both are given and percentages otherwise, then
 * centres the box in the area and clamps it to fit. Rendering clears the box, draws a rounded
 * border with an optional bold title and returns the inner area. The button and panel tests fix
 * label placement and colours, and check that areas too small leave the buffer untouched.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/button.hpp"
#include "quorral_utils/tui/modal.hpp"
#include "quorral_utils/tui/panel.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using widgets_test::frame_is;
using widgets_test::repeat;

TEST(Modal, FixedSizeCentredAndClamped) {
    // After the title, background and colour come the percent width and height, then the fixed
    // width and height.
    modal::Modal m{"", std::nullopt, Color::Blue, 50, 50, 60, 20};
    Buffer buf = Buffer::filled(Rect{0, 0, 80, 24}, Cell{}.set_symbol("x"));
    Frame f(buf);
    // In 80x24 the fixed 60x20 box sits at (10, 2). The inner area drops the one-cell border,
    // giving (11, 3, 58, 18).
    Rect inner = m.render(f);
    EXPECT_EQ(inner, (Rect{11, 3, 58, 18}));
    EXPECT_EQ(buf.cell(10, 2)->symbol, "╭");
    EXPECT_EQ(buf.cell(69, 21)->symbol, "╯");
    EXPECT_EQ(buf.cell(9, 2)->symbol, "x");
    EXPECT_EQ(buf.cell(70, 2)->symbol, "x");
    EXPECT_EQ(buf.cell(40, 10)->symbol, " ");  // wiped under the box
    EXPECT_EQ(buf.cell(11, 2)->symbol, "─");   // empty title: none drawn

    Buffer small = Buffer::empty(Rect{0, 0, 50, 10});
    // In a 50x10 area the 60x20 request is clamped to the whole area. The border takes the outer
    // cells, leaving an inner area of 48x8.
    EXPECT_EQ(m.render_into(small, small.area()), (Rect{1, 1, 48, 8}));
    EXPECT_EQ(small.cell(0, 0)->symbol, "╭");
    EXPECT_EQ(small.cell(49, 9)->symbol, "╯");
}

TEST(Modal, OnlyOneFixedSizeUsesPercentages) {
    modal::Modal m{"", std::nullopt, Color::Blue, 60, 20, 10, std::nullopt};
    // Only a fixed width is set, so both percentages apply. 60% of 100 and 20% of 50 give 60x10,
    // centred at (20, 20).
    EXPECT_EQ(m.box(Rect{0, 0, 100, 50}), (Rect{20, 20, 60, 10}));
}

TEST(Modal, TitleAndBackground) {
    modal::Modal m{"Confirm", Color::Black, Color::Cyan, 50, 50, 10, 5};
    Buffer buf = Buffer::filled(Rect{0, 0, 20, 9}, Cell{}.set_symbol("x").set_fg(Color::Red));
    // The 10x5 box centres at (5, 2) in 20x9. The title follows the top-left corner after one
    // space, and the inner cells get the background colour with a reset foreground.
    Rect inner = m.render_into(buf, buf.area());
    EXPECT_EQ(inner, (Rect{6, 3, 8, 3}));
    EXPECT_TRUE(frame_is(buf, {
                                  repeat("x", 20),
                                  repeat("x", 20),
                                  "xxxxx╭ Confirm╮xxxxx",
                                  "xxxxx│        │xxxxx",
                                  "xxxxx│        │xxxxx",
                                  "xxxxx│        │xxxxx",
                                  "xxxxx╰────────╯xxxxx",
                                  repeat("x", 20),
                                  repeat("x", 20),
                              }));
    EXPECT_EQ(buf.cell(7, 2)->fg, Color::Cyan);
    EXPECT_TRUE(contains(buf.cell(7, 2)->modifier, Modifier::Bold));
    for (std::uint16_t y = 3; y < 6; ++y)
        for (std::uint16_t x = 6; x < 14; ++x) {
            EXPECT_EQ(buf.cell(x, y)->fg, Color::Reset);
            EXPECT_EQ(buf.cell(x, y)->bg, Color::Black);
        }
    m.background.reset();
    Buffer plain = Buffer::filled(Rect{0, 0, 20, 9}, Cell{}.set_symbol("x").set_bg(Color::Red));
    m.render_into(plain, plain.area());
    EXPECT_EQ(plain.cell(8, 4)->bg, Color::Reset);  // reset, not painted
}

TEST(Button, LabelCentredAndCut) {
    Style normal = Style{}.with_fg(Color::Gray), focused = Style{}.with_fg(Color::Cyan);
    Buffer buf = Buffer::empty(Rect{0, 0, 12, 3});
    // The arguments are the normal style, the focused style, an optional label style, the label
    // and the focused flag. The 12x3 button centres "Save" in its 10 inner columns and draws it
    // bold.
    button::Button{normal, focused, std::nullopt, "Save", false}.render(buf.area(), buf);
    EXPECT_TRUE(frame_is(buf, {"╭──────────╮", "│   Save   │", "╰──────────╯"}));
    EXPECT_EQ(buf.cell(0, 0)->fg, Color::Gray);
    EXPECT_TRUE(contains(buf.cell(4, 1)->modifier, Modifier::Bold));

    Buffer tall = Buffer::empty(Rect{0, 0, 6, 5});
    button::Button{normal, focused, std::nullopt, "Send", false}.render(tall.area(), tall);
    // A 6-wide button has 4 inner columns, so the label is cut to fit after its leading space.
    // Even at 5 rows tall, the label sits on the first inner row.
    EXPECT_EQ(tall.to_lines()[1], "│ Sen│");

    Buffer f = Buffer::empty(Rect{0, 0, 12, 3});
    button::Button{normal, focused, Style{}.with_fg(Color::Green), "Save", true}.render(f.area(), f);
    // When focused, the border takes the focused style and the label takes the given label style
    // while staying bold.
    EXPECT_EQ(f.cell(0, 0)->fg, Color::Cyan);
    EXPECT_EQ(f.cell(4, 1)->fg, Color::Green);
    EXPECT_TRUE(contains(f.cell(4, 1)->modifier, Modifier::Bold));

    // A 3x3 area and a 2-row area both leave the buffer untouched.
    for (Rect r : {Rect{0, 0, 3, 3}, Rect{0, 0, 12, 2}}) {
        Buffer b = Buffer::empty(Rect{0, 0, 12, 3});
        button::Button{normal, focused, std::nullopt, "Save", false}.render(r, b);
        EXPECT_EQ(b, Buffer::empty(Rect{0, 0, 12, 3}));
    }
}

TEST(QuickPanel, HeadRows) {
    // As the colour checks below show, the first style colours the title, the second the selected
    // name and the third the rule under the header.
    panel::QuickPanel qp{Style{}.with_fg(Color::Gray), Style{}.with_fg(Color::Cyan), Style{}.with_fg(Color::DarkGray),
                         std::nullopt, "  Info "};
    panel::PanelState st{{"Wallet", "Feeds"}, 1};
    Buffer buf = Buffer::empty(Rect{0, 0, 24, 6});
    qp.render(buf.area(), buf, st);
    EXPECT_TRUE(frame_is(buf, {
                                  "┌──────────────────────┐",
                                  "│ Info       ◀ Feeds ▶ │",
                                  "│──────────────────────│",
                                  "│                      │",
                                  "│                      │",
                                  "└──────────────────────┘",
                              }));
    EXPECT_EQ(buf.cell(2, 1)->fg, Color::Gray);
    EXPECT_EQ(buf.cell(14, 1)->fg, Color::Cyan);
    EXPECT_EQ(buf.cell(5, 2)->fg, Color::DarkGray);

    // An out-of-range selection shows "---" in place of a name, and the shorter selector moves
    // right to stay against the edge.
    st.selected = 7;
    Buffer past = Buffer::empty(Rect{0, 0, 24, 6});
    qp.render(past.area(), past, st);
    EXPECT_EQ(past.to_lines()[1], "│ Info         ◀ --- ▶ │");

    // A 7-wide or 3-tall area draws nothing.
    for (Rect r : {Rect{0, 0, 7, 6}, Rect{0, 0, 8, 3}}) {
        Buffer b = Buffer::empty(Rect{0, 0, 24, 6});
        qp.render(r, b, st);
        EXPECT_EQ(b, Buffer::empty(Rect{0, 0, 24, 6}));
    }
}
