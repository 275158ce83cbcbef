// Wallet view keys: the overview and its four pop-ups.
#include "input/views.hpp"

namespace vantelle::input {

boost::asio::awaitable<void> handle_wallet_input(app::App&, KeyEvent, ResultSender&, ActionSender&) { co_return; }

}  // namespace vantelle::input
