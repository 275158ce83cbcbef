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
    // Only the rows the pane shows are stored: drawing elsewhere costs no memory and is dropped.
    template <Widget W>
    void render_widget(W&& widget, Rect area) {
        Rect clipped = area.intersection(buffer_.area());
        if (clipped.is_empty()) return;
        std::forward<W>(widget).render(clipped, buffer_);
    }
    // The same for a widget with a state (text, secret, select and labelled inputs): the state
    // gets the geometry of the clipped rectangle, as in an unscrolled frame.
    template <class W, class State>
    requires StatefulWidget<W, State>
    void render_stateful_widget(W&& widget, Rect area, State& state) {
        Rect clipped = area.intersection(buffer_.area());
        if (clipped.is_empty()) return;
        std::forward<W>(widget).render(clipped, buffer_, state);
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

// Sets the pane's heights in `scroll` and lowers its offset to the largest useful one.
void fit(Scroll& scroll, std::uint16_t content_height, std::uint16_t viewport_height);

// A whole scrolled pane in one call, in the order every pane follows: sets the content and
// viewport heights, clamps the offset, calls on_overflow(pane) when the content is taller
// than the pane (the caller records its mouse-wheel region there), opens a view with the
// theme's background, calls draw(view) to draw the content at content coordinates,
// copies the visible rows into the frame and draws the scrollbar.
template <class Draw, class OnOverflow>
void render_scrolled(Frame& frame, Rect pane, std::uint16_t content_height, Scroll& scroll, const theme::Theme& theme,
                     Draw&& draw, OnOverflow&& on_overflow) {
    fit(scroll, content_height, pane.height);
    if (content_height > pane.height) on_overflow(pane);
    ScrollView view = ScrollView::begin(pane, content_height, scroll, theme.background);
    draw(view);
    std::move(view).finish(frame);
    render_scrollbar(frame, pane, scroll, theme);
}
template <class Draw>
void render_scrolled(Frame& frame, Rect pane, std::uint16_t content_height, Scroll& scroll, const theme::Theme& theme,
                     Draw&& draw) {
    render_scrolled(frame, pane, content_height, scroll, theme, std::forward<Draw>(draw), [](Rect) {});
}

}  // namespace quorral_utils::tui::scroll
