// The wallet's local API routes and the session routines they share.
#pragma once

#include "state/shared_fwd.hpp"

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/secret.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::wallet {

using http::Reply;
using http::Request;
using http::Response;

// Closes a seed-wallet or external session: keys, seed, master key, external
// address, every admin token and the wallet list. Nothing when none is open.
boost::asio::awaitable<void> lock_wallet_state(state::SharedState& shared);
// The backend login after a session opened, given at most 5 seconds; a failure
// or the time-out is logged, never reported.
boost::asio::awaitable<void> inline_backend_auth(const AppData& app);

// The Unlock user action of /ws/input, as the unlock route does it: refused
// (nothing opened) without a seed file, one seed operation at a time, the key
// stretching on the blocking pool and outside the state lock. The master key
// and external address are dropped only when a main wallet was opened.
boost::asio::awaitable<void> unlock_from_action(const AppData& app, quorral_utils::secret::SecretString passphrase);

// Seed and session: POST init-seed, import-seed, unlock, lock, export-seed.
boost::asio::awaitable<Reply> init_seed(Request& request, const AppData& app);
boost::asio::awaitable<Reply> import_seed(Request& request, const AppData& app);
boost::asio::awaitable<Reply> unlock(Request& request, const AppData& app);
boost::asio::awaitable<Reply> lock(Request& request, const AppData& app);
boost::asio::awaitable<Reply> export_seed(Request& request, const AppData& app);

// Cold address: POST set-cold, GET cold.
boost::asio::awaitable<Reply> set_cold(Request& request, const AppData& app);
boost::asio::awaitable<Reply> get_cold(Request& request, const AppData& app);

// Wallet list: POST refresh, GET all, GET balances; GET exists.
boost::asio::awaitable<Reply> refresh(Request& request, const AppData& app);
boost::asio::awaitable<Reply> get_all(Request& request, const AppData& app);
boost::asio::awaitable<Reply> get_balances(Request& request, const AppData& app);
boost::asio::awaitable<Reply> exists(Request& request, const AppData& app);

// POST network, POST create-agent.
boost::asio::awaitable<Reply> set_network(Request& request, const AppData& app);
boost::asio::awaitable<Reply> create_agent(Request& request, const AppData& app);

}  // namespace vantelle_server::wallet
