// How the server stops: the listeners' stop handles, the shutdown signal, the
// signal watchers and the shutdown, health and ping routes.
#pragma once

#include "state/shared_fwd.hpp"

#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "app/version.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "async/notify.hpp"

namespace vantelle_server {

struct AppData;

// A listener's stop handle: asks it to stop and waits until it has.
using StopHandle = std::shared_ptr<http::Listener>;

struct ShutdownHandles {
    explicit ShutdownHandles(std::shared_ptr<Watch> signal) : shutdown_signal(std::move(signal)) {}

    void set_rest(StopHandle h);
    void set_ws(StopHandle h);
    StopHandle take_rest();
    StopHandle take_ws();
    StopHandle copy_rest();
    StopHandle copy_ws();

    std::shared_ptr<Watch> shutdown_signal;  // the sending side; starts false

private:
    std::mutex rest_mutex_;
    StopHandle rest_;
    std::mutex ws_mutex_;
    StopHandle ws_;
};

// Stops the REST listener, then the WebSocket listener, each at once.
boost::asio::awaitable<void> stop_listeners(StopHandle rest, StopHandle ws);

// SIGTERM, SIGINT and SIGQUIT watchers (terminal-client mode).
void spawn_signal_watchers(boost::asio::io_context& ioc, std::shared_ptr<ShutdownHandles> handles);

// Native mode: locks an open seed-wallet session after 900 s without REST
// requests, checking at once and then every 60 s; ends with the shutdown signal.
void spawn_wallet_idle_auto_lock(boost::asio::io_context& ioc, std::shared_ptr<state::SharedState> shared,
                                 std::shared_ptr<Watch> shutdown_signal);

// GET /api/health, GET /api/ping, POST /api/shutdown.
boost::asio::awaitable<http::Reply> health(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> ping(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> shutdown(http::Request& request, const AppData& app);

}  // namespace vantelle_server
