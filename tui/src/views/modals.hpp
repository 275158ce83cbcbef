// The pop-up dialogs drawn over the main frame, in their fixed order.
#pragma once

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

namespace vantelle::modals {

// Every open pop-up of the main frame.
void render_all(quorral_utils::tui::Frame& frame, app::App& app);
// The seed-import dialog alone (also drawn over the unlock screen).
void render_seed_import(quorral_utils::tui::Frame& frame, app::App& app);

}  // namespace vantelle::modals
