// Settings view: network, RPC, gas limits, seed and log-out rows.
#include "views/center.hpp"

namespace vantelle::views::settings {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::settings
