// Wallet view: net worth, wallets, history and the four pop-ups.
#include "views/center.hpp"

namespace vantelle::views::wallet {

void render(quorral_utils::tui::Frame&, app::App&, quorral_utils::tui::Rect) {}

}  // namespace vantelle::views::wallet
