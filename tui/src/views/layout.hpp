// Paints the whole screen from the model.
#pragma once

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

namespace vantelle::layout {

void render(quorral_utils::tui::Frame& frame, app::App& app);

}  // namespace vantelle::layout
