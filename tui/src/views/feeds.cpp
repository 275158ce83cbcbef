// Feeds view: categories, articles and the article detail.
#include "views/center.hpp"

namespace vantelle::views::feeds {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::feeds
