// Domains view: domain cards and their pop-ups.
#include "views/center.hpp"

namespace vantelle::views::domains {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::domains
