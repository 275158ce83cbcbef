// The main wallet's web session with the backend.
#pragma once

#include "state/shared_fwd.hpp"

#include <boost/asio/awaitable.hpp>

namespace vantelle_server::web_auth {

// Removes the stored external-wallet session file; every error is ignored.
void clear_external_session();

// After a local wallet session opened: the external session ends. The
// terminal client's server keeps no web-session file, so nothing more happens.
boost::asio::awaitable<void> mint_and_store_for_main(state::SharedState& shared);

}  // namespace vantelle_server::web_auth
