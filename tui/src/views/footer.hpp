// The bottom row of the main frame: the keys that work in the present state.
#pragma once

#include <string_view>

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

namespace vantelle::footer {

// The hint text for the present state, brackets included.
std::string_view hint_text(const app::App& app);

void render(quorral_utils::tui::Frame& frame, const app::App& app, quorral_utils::tui::Rect area);

}  // namespace vantelle::footer
