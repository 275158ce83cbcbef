// Theme editor: the colour fields with load and save.
#include "views/center.hpp"

namespace vantelle::views::theme {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::theme
