#pragma once
// What a widget is, and the frame that one draw of the terminal hands to the drawing code.
#include <concepts>
#include <optional>
#include <utility>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/rect.hpp"

namespace quorral_utils::tui {

// A widget draws itself into an area of a buffer and must not touch cells outside it.
template <class W>
concept Widget = requires(W&& w, Rect area, Buffer& buf) {
    std::forward<W>(w).render(area, buf);
};

// A widget that also reads and updates a state kept by the caller between frames.
template <class W, class State>
concept StatefulWidget = requires(W&& w, Rect area, Buffer& buf, State& state) {
    std::forward<W>(w).render(area, buf, state);
};

// One draw of the terminal: the buffer to fill, its full area and where the cursor goes.
class Frame {
public:
    explicit Frame(Buffer& buffer) : buffer_(&buffer), area_(buffer.area()) {}
    Frame(Buffer& buffer, Rect area) : buffer_(&buffer), area_(area) {}

    // The whole drawable area (the terminal's size).
    Rect area() const { return area_; }
    Buffer& buffer() { return *buffer_; }
    const Buffer& buffer() const { return *buffer_; }

    template <Widget W>
    void render_widget(W&& widget, Rect area) {
        std::forward<W>(widget).render(area, *buffer_);
    }
    template <class W, class State>
    requires StatefulWidget<W, State>
    void render_stateful_widget(W&& widget, Rect area, State& state) {
        std::forward<W>(widget).render(area, *buffer_, state);
    }

    // Shows the cursor at this position after the draw; without a call it stays hidden.
    void set_cursor_position(Position p) { cursor_ = p; }
    const std::optional<Position>& cursor_position() const { return cursor_; }

private:
    Buffer* buffer_;
    Rect area_;
    std::optional<Position> cursor_;
};

}  // namespace quorral_utils::tui
