#include "state/shared.hpp"

namespace vantelle_server::state {

boost::asio::awaitable<UiState> snapshot(SharedState& shared) {
    auto guard = co_await shared.read();
    co_return guard->to_ui_state();
}

boost::asio::awaitable<void> apply_user_action(SharedState& shared, UserAction action) {
    auto guard = co_await shared.write();
    guard->handle_action(std::move(action));
}

}  // namespace vantelle_server::state
