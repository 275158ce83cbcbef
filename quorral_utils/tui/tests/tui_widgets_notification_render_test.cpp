/*
 * Checks how toast notifications are drawn. Each toast is a bordered box titled by its kind,
 * stacked in the bottom-right of the area with a blank row after each, the newest at the bottom
 * and at most five shown. Colours come from the NotificationColors set, whose last entry is an
 * optional background. Drawing stays inside the given area and clears the box it covers.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/notification.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::notification;
using widgets_test::repeat;

namespace {
// The tests below check the first four entries as the success and error border and text colours.
// The last entry is the background, left unset here.
const NotificationColors kColors{Color::Green, Color::LightGreen, Color::Red,  Color::Yellow,
                                 Color::Blue,  Color::White,      std::nullopt};
}

TEST(NotificationRender, OneToastInTheCorner) {
    Buffer buf = Buffer::empty(Rect{0, 0, 100, 30});
    std::vector<Notification> list{Notification::success("Copied address")};
    Frame f(buf);
    // In a 100x30 area the toast is 40 wide and 3 rows tall, at columns 59 to 98 and rows 26 to
    // 28. One blank column is left on the right and one row below.
    render_notifications_themed(f, buf.area(), list, kColors);
    auto rows = buf.to_lines();
    EXPECT_EQ(rows[26], repeat(" ", 59) + "┌ Success " + repeat("─", 29) + "┐ ");
    EXPECT_EQ(rows[27], repeat(" ", 59) + "│Copied address" + repeat(" ", 24) + "│ ");
    EXPECT_EQ(rows[28], repeat(" ", 59) + "└" + repeat("─", 38) + "┘ ");
    EXPECT_EQ(rows[29], repeat(" ", 100));
    EXPECT_EQ(rows[25], repeat(" ", 100));
    EXPECT_EQ(buf.cell(59, 26)->fg, Color::Green);  // border
    EXPECT_EQ(buf.cell(61, 26)->fg, Color::Green);  // title
    EXPECT_EQ(buf.cell(60, 27)->fg, Color::LightGreen);
    EXPECT_EQ(buf.cell(80, 27)->bg, Color::Reset);  // no background in the colour set
}

TEST(NotificationRender, NewestFiveStacked) {
    Buffer buf = Buffer::empty(Rect{0, 0, 60, 40});
    std::vector<Notification> list;
    // Seven info toasts are made and the last is turned into an error. Only n3 to n7 are drawn.
    for (int i = 1; i <= 7; ++i) list.push_back(Notification::info("n" + std::to_string(i)));
    list[6].kind = NotificationKind::Error;
    render_notifications_inner(buf, buf.area(), list, kColors);
    auto rows = buf.to_lines();
    // Five boxes of 3 rows and a blank after each: rows 20..39; oldest shown (n3) on top.
    EXPECT_NE(rows[21].find("│n3"), std::string::npos);
    EXPECT_NE(rows[25].find("│n4"), std::string::npos);
    EXPECT_NE(rows[37].find("│n7"), std::string::npos);
    EXPECT_NE(rows[36].find("┌ Error "), std::string::npos);
    EXPECT_EQ(buf.cell(20, 36)->fg, Color::Red);
    EXPECT_EQ(buf.cell(20, 37)->fg, Color::Yellow);
    for (int r = 0; r < 20; ++r) EXPECT_EQ(rows[r], repeat(" ", 60)) << r;
    EXPECT_EQ(rows[39], repeat(" ", 60));
}

TEST(NotificationRender, WrapsClearsAndPaintsBackground) {
    Buffer buf = Buffer::filled(Rect{0, 0, 50, 10}, Cell{}.set_symbol("#").set_fg(Color::Magenta));
    NotificationColors colors = kColors;
    colors.background = Color::Black;
    // 40 bytes: two rows by the estimate (36 per row), wrapped at 38 columns by words.
    std::vector<Notification> list{Notification::error("alpha beta gamma delta epsilon zeta eta")};
    render_notifications_inner(buf, buf.area(), list, colors);
    auto rows = buf.to_lines();
    // Height 4, stack 5: rows 5..8, columns 9..48.
    EXPECT_EQ(rows[5], repeat("#", 9) + "┌ Error " + repeat("─", 31) + "┐#");
    EXPECT_EQ(rows[6], repeat("#", 9) + "│alpha beta gamma delta epsilon zeta   │#");
    EXPECT_EQ(rows[7], repeat("#", 9) + "│eta" + repeat(" ", 35) + "│#");
    // The bottom row stays "#", the one-row gap below the stack.
    EXPECT_EQ(rows[9], repeat("#", 50));
    EXPECT_EQ(buf.cell(30, 7)->bg, Color::Black);
    EXPECT_EQ(buf.cell(30, 7)->fg, Color::Yellow);  // the text colour over the paragraph
    EXPECT_EQ(buf.cell(30, 7)->modifier, Modifier::None);
}

TEST(NotificationRender, NeverOutsideTheArea) {
    // A small area inside a larger buffer: everything outside stays untouched.
    Buffer buf = Buffer::filled(Rect{0, 0, 40, 12}, Cell{}.set_symbol("."));
    Rect area{5, 2, 20, 6};
    std::vector<Notification> list{Notification::info("one"), Notification::info("two"), Notification::info("three")};
    render_notifications_inner(buf, area, list, kColors);
    // Every cell outside the area is checked, so neither the clearing nor the drawing may spill
    // past it.
    for (std::uint16_t y = 0; y < 12; ++y)
        for (std::uint16_t x = 0; x < 40; ++x)
            if (!area.contains({x, y})) {
                EXPECT_EQ(buf.cell(x, y)->symbol, ".") << x << "," << y;
            }
    // The stack is taller than the area: it starts at the area's top.
    EXPECT_EQ(buf.cell(5, 2)->symbol, "┌");
}
