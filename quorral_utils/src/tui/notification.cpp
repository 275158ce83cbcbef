/*
 * Creates timestamped notifications of three kinds and decides when one has expired relative to a
 * steady-clock instant. It also computes the rows one needs at a given width: the message is
 * wrapped within the width minus four columns, and two rows are added.
 */
#include "quorral_utils/tui/notification.hpp"

#include <string_view>

namespace quorral_utils::tui::notification {

namespace {
Notification make(std::string message, NotificationKind kind) {
    return Notification{std::move(message), std::chrono::steady_clock::now(), kind};
}
}  // namespace

Notification Notification::success(std::string message) { return make(std::move(message), NotificationKind::Success); }
Notification Notification::error(std::string message) { return make(std::move(message), NotificationKind::Error); }
Notification Notification::info(std::string message) { return make(std::move(message), NotificationKind::Info); }

bool Notification::is_expired(std::uint64_t ttl_ms) const {
    return is_expired_at(ttl_ms, std::chrono::steady_clock::now());
}

bool Notification::is_expired_at(std::uint64_t ttl_ms, std::chrono::steady_clock::time_point now) const {
    // A time at or before creation never counts as expired.
    if (now <= created) return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count();
    // The comparison is strict: with a ttl of 1000, a notification exactly 1000 ms old is still
    // live.
    return static_cast<std::uint64_t>(elapsed) > ttl_ms;
}

std::uint16_t Notification::calculate_height(std::uint16_t width) const {
    if (width <= 4) return 3;
    std::size_t usable = width - 4u;
    std::size_t rows = 0;
    std::string_view rest = message;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A carriage return is stripped only from lines that end in a newline.
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        // Counts bytes, not display width. With width 14, 10 columns are usable, so "abc\n"
        // followed by 25 characters takes 1 + 3 rows and the height is 6.
        rows += line.empty() ? 1 : (line.size() + usable - 1) / usable;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // An empty message still takes one row.
    if (rows < 1) rows = 1;
    std::size_t total = rows + 2;
    return total > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(total);
}

}  // namespace quorral_utils::tui::notification
