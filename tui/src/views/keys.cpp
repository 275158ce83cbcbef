// API keys view: key cards and the generate, delete and new-key pop-ups.
#include "views/center.hpp"

namespace vantelle::views::keys {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::keys
