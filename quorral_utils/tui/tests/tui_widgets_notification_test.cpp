/*
 * Tests the Notification value type: the box height it needs at a given width, and its expiry
 * check against a lifetime in milliseconds.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/notification.hpp"

using namespace quorral_utils::tui::notification;
using namespace std::chrono_literals;

TEST(NotificationHeight, Table) {
    struct Case {
        std::string msg;
        std::uint16_t width;
        std::uint16_t want;
    };
    // Height is 2 border rows plus the text rows, and the text width is the box width minus 4. At
    // width 40, 36 characters fit one row but 37 need two. At width 5, "abc" needs 3 rows, giving
    // 5. Each line break adds a row, and at width 4 or 0 the height stays 3.
    const Case cases[] = {
        {"", 40, 3},
        {"\n", 40, 3},
        {std::string(36, 'a'), 40, 3},
        {std::string(37, 'a'), 40, 4},
        {"one\n\nthree", 40, 5},
        {"one\r\ntwo\n", 40, 4},
        {"anything at all", 4, 3},
        {"abc", 5, 5},
        {"ab\ncd", 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Notification::info(c.msg).calculate_height(c.width), c.want) << c.msg << " @" << c.width;
}

TEST(Notification, KindsAndExpiry) {
    EXPECT_EQ(Notification::success("a").kind, NotificationKind::Success);
    EXPECT_EQ(Notification::error("a").kind, NotificationKind::Error);
    auto n = Notification::info("copied");
    EXPECT_EQ(n.kind, NotificationKind::Info);
    EXPECT_EQ(n.message, "copied");
    EXPECT_FALSE(n.is_expired(6000));
    // At exactly 6000 ms, and up to 999 µs past it, the toast is still live. At 6001 ms it has
    // expired.
    EXPECT_FALSE(n.is_expired_at(6000, n.created + 6000ms));
    EXPECT_FALSE(n.is_expired_at(6000, n.created + 6000ms + 999us));
    EXPECT_TRUE(n.is_expired_at(6000, n.created + 6001ms));
    n.created -= 7s;
    EXPECT_TRUE(n.is_expired(6000));
}
