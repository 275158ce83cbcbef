// The hourly check for a newer release that raises the update notice in the UI snapshot.
#pragma once

#include "state/shared_fwd.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace quorral_utils::http {
class Transport;
}

namespace vantelle_server {

class Watch;
struct AppData;

inline constexpr std::chrono::seconds VERSION_CHECK_PERIOD{3600};

// Checks at once and then every `period`, until the shutdown signal changes.
boost::asio::awaitable<void> version_check_loop(std::shared_ptr<state::SharedState> shared,
                                                std::shared_ptr<quorral_utils::http::Transport> client,
                                                std::shared_ptr<Watch> shutdown_signal,
                                                std::chrono::steady_clock::duration period = VERSION_CHECK_PERIOD);

// With the app's shared state, backend client and shutdown signal.
void spawn_version_check(boost::asio::io_context& ioc, const AppData& app);

}  // namespace vantelle_server
