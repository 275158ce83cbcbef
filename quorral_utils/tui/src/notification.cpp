/*
 * Keeps short timestamped messages of three kinds and draws the newest ones as a stack of bordered
 * toasts near the bottom-right of an area. Each message records steady_clock time at creation, and
 * expiry compares elapsed whole milliseconds against a caller-given lifetime. Rendering first
 * sizes every shown toast with calculate_height at kToastWidth, then places the stack so it ends
 * just above the area's bottom. Each toast is then drawn with the title and colours of its kind.
 */
#include "quorral_utils/tui/notification.hpp"

#include <string_view>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/paragraph.hpp"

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

// A time at or before creation never counts as expired. Otherwise a notification expires only when
// the elapsed milliseconds strictly exceed ttl_ms: with a ttl of 3000, exactly 3000 ms elapsed is
// still live.
bool Notification::is_expired_at(std::uint64_t ttl_ms, std::chrono::steady_clock::time_point now) const {
    if (now <= created) return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count();
    return static_cast<std::uint64_t>(elapsed) > ttl_ms;
}

// Counts bytes, not display columns, with width minus 4 columns usable per row. Each
// '\n'-separated line takes ceil(bytes / usable) rows, and an empty line takes 1. A trailing
// newline adds no row. Two border rows are then added. For example, width 44 gives usable 40, so
// "abc\n" followed by 90 bytes gives 1 + 3 rows plus 2, which is 6. Widths of 4 or less give 3,
// and results are capped at 0xFFFF.
std::uint16_t Notification::calculate_height(std::uint16_t width) const {
    if (width <= 4) return 3;
    std::size_t usable = width - 4u;
    std::size_t rows = 0;
    std::string_view rest = message;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A carriage return before a newline is dropped so CRLF text measures like LF text.
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        rows += line.empty() ? 1 : (line.size() + usable - 1) / usable;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (rows < 1) rows = 1;
    std::size_t total = rows + 2;
    return total > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(total);
}

namespace {

struct KindLook {
    const char* title;
    Color border;
    Color text;
};

KindLook look_of(NotificationKind kind, const NotificationColors& c) {
    switch (kind) {
        case NotificationKind::Success: return {" Success ", c.success_border, c.success_text};
        case NotificationKind::Error: return {" Error ", c.error_border, c.error_text};
        // Info and any other kind value share the Info look.
        default: return {" Info ", c.info_border, c.info_text};
    }
}

// The toast is cleared before drawing so text beneath it does not bleed through gaps that wrapped
// lines leave.
void draw_toast(Buffer& buf, Rect box, const Notification& n, const NotificationColors& colors) {
    Clear{}.render(box, buf);
    if (colors.background) Block().style(Style{}.with_bg(*colors.background)).render(box, buf);
    KindLook look = look_of(n.kind, colors);
    Block block = Block::bordered()
                      .border_type(BorderType::Plain)
                      .border_style(Style{}.with_fg(look.border))
                      .title(Line(Span(look.title, Style{}.with_fg(look.border))));
    Paragraph(Text(std::string_view(n.message)))
        .block(std::move(block))
        .style(Style{}.with_fg(look.text))
        .wrap(Wrap{true})
        .render(box, buf);
}

}  // namespace

void render_notifications_themed(Frame& frame, Rect area, const std::vector<Notification>& notifications,
                                 const NotificationColors& colors) {
    render_notifications_inner(frame.buffer(), area, notifications, colors);
}

// Only the last kMaxToasts notifications are drawn, oldest on top. The stack height sums each box
// plus one blank row, and 32-bit sums keep this from wrapping. When the area is shorter than the
// stack, drawing starts at area.y and the lower boxes fall outside the clip.
void render_notifications_inner(Buffer& buf, Rect area, const std::vector<Notification>& notifications,
                                const NotificationColors& colors) {
    std::size_t first = notifications.size() > kMaxToasts ? notifications.size() - kMaxToasts : 0;
    std::uint32_t stack = 0;
    std::vector<std::uint16_t> heights;
    for (std::size_t i = first; i < notifications.size(); ++i) {
        heights.push_back(notifications[i].calculate_height(kToastWidth));
        stack += heights.back() + 1u;  // each box is followed by one blank row
    }
    // One column stays free at the right edge and one row below the newest box.
    std::uint32_t x = area.width > kToastWidth + 1 ? area.x + (area.width - (kToastWidth + 1u)) : area.x;
    std::uint32_t y = area.height > stack ? area.y + (area.height - stack) : area.y;
    const Rect clip = area.intersection(buf.area());
    for (std::size_t i = first, k = 0; i < notifications.size(); ++i, ++k) {
        std::uint16_t h = heights[k];
        // Each further box lies lower, so once a coordinate passes the 16-bit range no later box
        // can be placed.
        if (y > 0xFFFF || x > 0xFFFF) break;
        Rect box = Rect::make(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), kToastWidth, h);
        // Boxes are cut to the area and the buffer, and only the visible part is handed to
        // draw_toast.
        Rect visible = box.intersection(clip);
        if (!visible.is_empty()) draw_toast(buf, visible, notifications[i], colors);
        y += h + 1u;
    }
}

}  // namespace quorral_utils::tui::notification
