// Dashboard: wallet, usage, domains and feeds sections.
#include "views/center.hpp"

namespace vantelle::views::dashboard {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::dashboard
