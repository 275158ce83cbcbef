/*
 * Two layout helpers: one cuts a centred rectangle out of an area with percentage splits along
 * each axis, and the other reports how many rows a text takes when wrapped to a width.
 */
#include "quorral_utils/tui/layout.hpp"

#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/styled_text.hpp"
#include "quorral_utils/tui/wrap.hpp"

namespace quorral_utils::tui::layout {

Rect centered_rect(std::uint16_t percent_x, std::uint16_t percent_y, Rect area) {
    auto thirds = [](std::uint16_t p) {
        // Each side gets half of what the middle leaves: 60 gives 20, 60, 20. A percentage over
        // 100 leaves sides of 0.
        std::uint16_t side = static_cast<std::uint16_t>(sat_sub(100, p) / 2);
        return std::vector<Constraint>{Constraint::percentage(side), Constraint::percentage(p),
                                       Constraint::percentage(side)};
    };
    // Takes the middle of the vertical split, then the middle of its horizontal split.
    Rect row = Layout::vertical(thirds(percent_y)).split(area)[1];
    return Layout::horizontal(thirds(percent_x)).split(row)[1];
}

std::uint16_t paragraph_height(std::string_view text, std::uint16_t width) {
    // A zero width yields 0 rows. Otherwise the wrapped count is clamped to 16 bits.
    if (width == 0) return 0;
    return clamp_u16(wrapped_line_count(Text(text), width, false));
}

}  // namespace quorral_utils::tui::layout
