// Pieces the wallet's route handlers share: the token check, the seed gate and
// the pool that keeps slow key stretching off the request threads.
#pragma once

#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/error.hpp"
#include "async/rwlock.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::wallet {

using quorral_utils::error::extend_err;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

inline constexpr const char* LOG = "vantelle_server::wallet";

// One seed-file operation at a time: creation, import, unlock and agent
// creation read or replace seed.json and wallets.json and then install what
// they read; interleaved, a reply could carry a phrase the file no longer holds.
rwlock::AsyncRwLock& seed_gate();

// Argon2id and other CPU-heavy work, so the request threads keep serving.
boost::asio::thread_pool& blocking_pool();

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    co_return co_await boost::asio::co_spawn(
        blocking_pool().get_executor(), [&f]() -> boost::asio::awaitable<R> { co_return f(); },
        boost::asio::use_awaitable);
}

// The admin-token check under its own read acquisition; none when the caller may go on.
boost::asio::awaitable<std::optional<http::Response>> check_auth(const http::Request& request, const AppData& app);

}  // namespace vantelle_server::wallet
