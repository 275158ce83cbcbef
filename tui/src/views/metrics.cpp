// Metrics view: cards and charts of the usage history.
#include "views/center.hpp"

namespace vantelle::views::metrics {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::metrics
