// A one-line push button: a label centred in a rounded box.
#pragma once

#include <optional>
#include <string>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui::button {

struct Button {
    Style style;
    Style focused_style;
    std::optional<Style> label_style;  // the label's own style; the border keeps the picked one
    std::string label;
    bool focused = false;

    void render(Rect area, Buffer& buf) const;
};

}  // namespace quorral_utils::tui::button
