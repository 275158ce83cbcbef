// Ready-made line shapes for cards, separators and key hints, and text shortening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorral_utils/tui/styled_text.hpp"
#include "quorral_utils/tui/theme.hpp"

namespace quorral_utils::tui::text {

// "─" repeated `width` times in the theme's surface colour.
Line separator_line(std::uint16_t width, const theme::Theme& theme);

// The text when it wraps into at most `max_lines` rows of `width`, else the longest word
// prefix followed by " ..." that does; may be empty.
std::string truncate_to_lines(std::string_view text, std::uint16_t width, std::size_t max_lines);

// Left text, blanks up to `width` (counted in characters), right text.
Line space_between_line(std::string_view left, std::string_view right, Color left_color, Color right_color,
                        std::uint16_t width, bool left_bold, bool right_bold);

// Every "[...]" group in the key colour, the rest in the text colour.
Line help_line(std::string_view text, Color key_color, Color text_color);

// Two blanks and the text in the theme's dim colour.
Line hint_line(std::string_view text, const theme::Theme& theme);

}  // namespace quorral_utils::tui::text
