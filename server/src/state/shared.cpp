/*
 * Reads a snapshot under the shared read lock, and applies user actions under the write lock.
 */
#include "state/shared.hpp"

#include "quorral_utils/core/log.hpp"

namespace vantelle_server::state {

boost::asio::awaitable<UiState> snapshot(SharedState& shared) {
    auto guard = co_await shared.read();
    co_return guard->to_ui_state();
}

boost::asio::awaitable<void> apply_user_action(SharedState& shared, UserAction action) {
    std::optional<PendingSave> pending;
    {
        auto guard = co_await shared.write();
        pending = guard->take_action(std::move(action));
    }
    // The guard's scope has already closed, so writing the settings file does not hold the write
    // lock.
    if (pending)
        if (auto s = pending->write(); !s)
            QU_LOG_ERROR("vantelle_server::state", "Failed to save settings: {}", s.error().display());
}

}  // namespace vantelle_server::state
