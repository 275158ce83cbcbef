// Models view: category tabs and the model cards.
#include "views/center.hpp"

namespace vantelle::views::inference {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::inference
