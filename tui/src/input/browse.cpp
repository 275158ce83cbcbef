// Keys of the metrics, personas and models views.
#include "input/views.hpp"

namespace vantelle::input {

boost::asio::awaitable<void> handle_metrics_input(app::App&, KeyEvent, ResultSender&, ActionSender&) { co_return; }

boost::asio::awaitable<void> handle_personas_input(app::App&, KeyEvent, ResultSender&, ActionSender&) { co_return; }

boost::asio::awaitable<void> handle_models_input(app::App&, KeyEvent, ResultSender&, ActionSender&) { co_return; }

}  // namespace vantelle::input
