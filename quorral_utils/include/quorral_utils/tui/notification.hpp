// Toasts: short messages stacked in the bottom-right corner of the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorral_utils::tui::notification {

enum class NotificationKind : std::uint8_t { Success = 0, Error = 1, Info = 2 };

struct Notification {
    std::string message;
    std::chrono::steady_clock::time_point created;
    NotificationKind kind = NotificationKind::Info;

    static Notification success(std::string message);
    static Notification error(std::string message);
    static Notification info(std::string message);

    // True when more whole milliseconds than `ttl_ms` have passed since `created`.
    bool is_expired(std::uint64_t ttl_ms) const;
    bool is_expired_at(std::uint64_t ttl_ms, std::chrono::steady_clock::time_point now) const;

    // Rows the box needs at `width` columns, borders included.
    std::uint16_t calculate_height(std::uint16_t width) const;
};

}  // namespace quorral_utils::tui::notification
