// The shared object every handler and task reaches the state through.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"
#include "state/shared_fwd.hpp"
#include "state/app_state.hpp"
#include "state/user_action.hpp"

namespace vantelle_server::state {

// Copies the snapshot under the read lock and releases the lock before the
// caller serialises or sends it, so a slow client never holds writers back.
boost::asio::awaitable<UiState> snapshot(SharedState& shared);

// Applies one action under the write lock, released on return.
boost::asio::awaitable<void> apply_user_action(SharedState& shared, UserAction action);

}  // namespace vantelle_server::state
