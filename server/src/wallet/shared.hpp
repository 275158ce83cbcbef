// Pieces the wallet's route handlers share: the pool runner that keeps slow key
// stretching off the request threads.
#pragma once

#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/rwlock.hpp"
#include "http/message.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle_server::wallet {

using quorral_utils::error::extend_err;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

inline constexpr const char* LOG = "vantelle_server::wallet";

// Runs `f` on `pool` (the app's blocking pool) and resumes with its result.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F>;
    co_return co_await boost::asio::co_spawn(
        pool.get_executor(), [&f]() -> boost::asio::awaitable<R> { co_return f(); }, boost::asio::use_awaitable);
}

}  // namespace vantelle_server::wallet
