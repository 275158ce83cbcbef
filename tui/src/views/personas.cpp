// Personas view: persona cards.
#include "views/center.hpp"

namespace vantelle::views::personas {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::personas
