// Keys of the center panel: each view's own keys.
#include "input/input.hpp"

namespace vantelle::input {

boost::asio::awaitable<void> handle_center_input(app::App& app, quorral_utils::tui::KeyEvent key, ResultSender& results,
                                                 ActionSender& actions) {
    (void)app;
    (void)key;
    (void)results;
    (void)actions;
    co_return;
}

}  // namespace vantelle::input
