// Scrolled panes: a pane draws its whole content into an off-screen buffer, then the
// visible window of rows is copied into the frame, with a one-column scrollbar beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/theme.hpp"

namespace quorral_utils::tui::scroll {

// The scroll position of one pane, kept between frames.
struct Scroll {
    std::uint16_t offset = 0;
    std::uint16_t content_height = 0;
    std::uint16_t viewport_height = 0;

    std::uint16_t max_offset() const { return sat_sub(content_height, viewport_height); }
    void scroll_down(std::uint16_t n) { offset = std::min(sat_add(offset, n), max_offset()); }
    bool operator==(const Scroll&) const = default;
};

class ScrollView {
public:
    // Opens the off-screen buffer for a pane; content rows are counted from 0 at the top.
    static ScrollView begin(Rect pane, std::uint16_t content_height, const Scroll& scroll,
                            std::optional<Color> background);

    // Draws the widget into the buffer, clipped to it; a widget that misses the buffer is dropped.
    template <Widget W>
    void render_widget(W&& widget, Rect area) {
        Rect clipped = area.intersection(buffer_.area());
        if (clipped.is_empty()) return;
        std::forward<W>(widget).render(clipped, buffer_);
    }

    // Copies the visible rows into the frame; the scrollbar is drawn separately.
    void finish(Frame& frame) &&;
    void finish_into(Buffer& target) &&;

    Buffer& buffer() { return buffer_; }
    const Rect& viewport() const { return viewport_; }
    const Rect& content_area() const { return content_area_; }
    const Rect& area() const { return area_; }
    std::uint16_t offset() const { return offset_; }

private:
    Buffer buffer_;
    Rect viewport_;
    Rect content_area_;
    Rect area_;
    std::uint16_t offset_ = 0;
};

// The pane's rightmost column: thumb "▐" in primary, track "▕" in surface, when the content overflows.
void render_scrollbar(Frame& frame, Rect pane, const Scroll& scroll, const theme::Theme& theme);
void render_scrollbar_to_buffer(Buffer& buf, Rect pane, const Scroll& scroll, const theme::Theme& theme);

}  // namespace quorral_utils::tui::scroll
