// Feeds view keys.
#include "input/views.hpp"

namespace vantelle::input {

boost::asio::awaitable<void> handle_feeds_input(app::App&, KeyEvent, ResultSender&, ActionSender&) { co_return; }

}  // namespace vantelle::input
