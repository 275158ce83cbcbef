// The head of the quick panel: a label and the selected entry, then a separator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui::panel {

struct PanelState {
    std::vector<std::string> options;
    std::size_t selected = 0;
};

struct QuickPanel {
    Style border_style;
    Style value_style;
    Style separator_style;
    std::optional<Style> label_style;
    std::string label;

    // Draws the box and its first two rows; the caller fills the rest.
    void render(Rect area, Buffer& buf, const PanelState& state) const;
};

}  // namespace quorral_utils::tui::panel
