// Toasts: short messages stacked in the bottom-right corner of the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/style.hpp"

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

// The colours of the toast boxes, filled by the caller from its theme.
struct NotificationColors {
    Color success_border;
    Color success_text;
    Color error_border;
    Color error_text;
    Color info_border;
    Color info_text;
    std::optional<Color> background;
};

// Width of every toast box.
inline constexpr std::uint16_t kToastWidth = 40;
// Toasts drawn at most, the newest ones.
inline constexpr std::size_t kMaxToasts = 5;

// Draws the newest toasts as a stack in the bottom-right corner of `area` (newest at the
// bottom), never outside `area`.
void render_notifications_themed(Frame& frame, Rect area, const std::vector<Notification>& notifications,
                                 const NotificationColors& colors);
void render_notifications_inner(Buffer& buf, Rect area, const std::vector<Notification>& notifications,
                                const NotificationColors& colors);

}  // namespace quorral_utils::tui::notification
