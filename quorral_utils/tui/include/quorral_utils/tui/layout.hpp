// Sizing helpers on top of the constraint layout.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorral_utils/tui/rect.hpp"

namespace quorral_utils::tui::layout {

// The rectangle of `percent_x` by `percent_y` percent of `area`, centred (percentages 0 to 100).
Rect centered_rect(std::uint16_t percent_x, std::uint16_t percent_y, Rect area);

// Rows the text takes when split at line feeds and word-wrapped to `width` without trimming
// the start of wrapped rows; 0 for width 0.
std::uint16_t paragraph_height(std::string_view text, std::uint16_t width);

}  // namespace quorral_utils::tui::layout
