// The frame of every dialog: a centred, wiped box with a rounded border and a title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui::modal {

struct Modal {
    std::string title;  // none when empty
    std::optional<Color> background;
    Color border_color;
    std::uint16_t percent_x = 50;
    std::uint16_t percent_y = 50;
    std::optional<std::uint16_t> fixed_width;
    std::optional<std::uint16_t> fixed_height;

    // The box on a screen area: fixed size (clamped and centred) when both sizes are set,
    // else the centred percentages.
    Rect box(Rect screen) const;
    // Draws over the whole frame and returns the inner rectangle for the dialog's content.
    Rect render(Frame& frame) const;
    Rect render_into(Buffer& buf, Rect screen) const;
};

}  // namespace quorral_utils::tui::modal
