// The left column of the main frame: the nine views in display order.
#pragma once

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

namespace vantelle::sidebar {

// Content rows of the list: a blank row and a 3-row box per view.
inline constexpr std::uint16_t kContentHeight = 36;

void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);

}  // namespace vantelle::sidebar
