/*
 * Coordinates how the server stops. ShutdownHandles holds the REST and WebSocket stop handles,
 * each behind its own mutex. The signal watchers and the shutdown route both raise the shared
 * shutdown signal and then stop the REST listener before the WebSocket one. Watchers take the
 * handles out, so a later signal finds nothing left to stop, while the route only copies them. A
 * separate task closes an open wallet session once idle time reaches the limit and polls until the
 * shutdown signal fires; health and ping answer with fixed bodies.
 */
#include "system/lifecycle.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include "system/activity.hpp"
#include "app/app_data.hpp"
#include "state/shared.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle_server {

namespace asio = boost::asio;
constexpr const char* LOG = "vantelle_server";

void ShutdownHandles::set_rest(StopHandle h) {
    std::lock_guard lock(rest_mutex_);
    rest_ = std::move(h);
}
void ShutdownHandles::set_ws(StopHandle h) {
    std::lock_guard lock(ws_mutex_);
    ws_ = std::move(h);
}
// Hands the handle over and leaves null behind, so only the first taker gets it; later callers get
// null, which stop_listeners skips.
StopHandle ShutdownHandles::take_rest() {
    std::lock_guard lock(rest_mutex_);
    return std::exchange(rest_, nullptr);
}
StopHandle ShutdownHandles::take_ws() {
    std::lock_guard lock(ws_mutex_);
    return std::exchange(ws_, nullptr);
}
// Leaves the stored handle in place, so a signal arriving later can still take and stop it.
StopHandle ShutdownHandles::copy_rest() {
    std::lock_guard lock(rest_mutex_);
    return rest_;
}
StopHandle ShutdownHandles::copy_ws() {
    std::lock_guard lock(ws_mutex_);
    return ws_;
}

// Runs in sequence: the WebSocket stop starts only after the REST stop has finished, and a null
// handle is skipped.
asio::awaitable<void> stop_listeners(StopHandle rest, StopHandle ws) {
    if (rest) co_await rest->stop();
    if (ws) co_await ws->stop();
}

namespace {

// Waits for a single delivery of one signal. A registration failure ends the watcher silently
// except for SIGTERM, which is logged.
asio::awaitable<void> watch_signal(std::shared_ptr<ShutdownHandles> handles, int signo, const char* log_line) {
    auto ex = co_await asio::this_coro::executor;
    asio::signal_set signals(ex);
    boost::system::error_code ec;
    signals.add(signo, ec);
    if (ec) {
        if (signo == SIGTERM) QU_LOG_ERROR(LOG, "failed to register SIGTERM handler: {}", ec.message());
        co_return;
    }
    auto [wait_ec, got] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    // A wait error, such as the set being cancelled, ends the watcher without raising shutdown.
    if (wait_ec) co_return;
    if (log_line) QU_LOG_INFO(LOG, "{}", log_line);
    // Raised before the listeners are stopped, so tasks waiting on the signal are released without
    // waiting for the stops to finish.
    handles->shutdown_signal->send(true);
    auto rest = handles->take_rest();
    auto ws = handles->take_ws();
    co_await stop_listeners(std::move(rest), std::move(ws));
}

// 900 s is 15 minutes. With the 60 s check period, a session is locked at the first check after
// idleness reaches 900 s, so at most one period later.
constexpr std::int64_t IDLE_LOCK_SECS = 900;
constexpr auto IDLE_CHECK_PERIOD = std::chrono::seconds(60);

asio::awaitable<void> wallet_idle_auto_lock(std::shared_ptr<state::SharedState> shared,
                                            std::shared_ptr<Watch> shutdown_signal) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        // The read lock decides first; the write lock, which excludes every other user of the
        // state, is taken only when a session appears open.
        if (idle_secs() >= IDLE_LOCK_SECS) {
            bool active = false;
            {
                auto guard = co_await shared->read();
                active = guard->session_active;
            }
            if (active) {
                auto guard = co_await shared->write();
                // The session may have closed while the write lock was awaited.
                if (guard->session_active) {
                    guard->close_wallet_session();
                    guard->wallets.clear();  // as the lock route: no balances of a closed session
                    QU_LOG_INFO(LOG, "Wallet session locked");
                }
            }
        }
        timer.expires_after(IDLE_CHECK_PERIOD);
        // Sleeps for one period or until the shutdown signal turns true, whichever comes first.
        // Index 1 is the signal side of the `||` and ends the task.
        auto woke = co_await (timer.async_wait(asio::use_awaitable) || shutdown_signal->until(true));
        if (woke.index() == 1) co_return;
    }
}

}  // namespace

void spawn_wallet_idle_auto_lock(asio::io_context& ioc, std::shared_ptr<state::SharedState> shared,
                                 std::shared_ptr<Watch> shutdown_signal) {
    asio::co_spawn(ioc, wallet_idle_auto_lock(std::move(shared), std::move(shutdown_signal)), asio::detached);
}

// Spawns three independent watchers that share the same handles; whichever signal arrives first
// takes the listeners and stops them.
void spawn_signal_watchers(asio::io_context& ioc, std::shared_ptr<ShutdownHandles> handles) {
    asio::co_spawn(ioc, watch_signal(handles, SIGINT, "SIGINT received, initiating graceful shutdown..."),
                   asio::detached);
    asio::co_spawn(ioc, watch_signal(handles, SIGTERM, "SIGTERM received, initiating graceful shutdown..."),
                   asio::detached);
    // Stops the listeners the same way, as the HTTP framework's own handling did.
    asio::co_spawn(ioc, watch_signal(handles, SIGQUIT, nullptr), asio::detached);
}

asio::awaitable<http::Reply> health(http::Request&, const AppData&) {
    co_return http::Response::json(200, nlohmann::json{{"status", "ok"}, {"version", VERSION}});
}

asio::awaitable<http::Reply> ping(http::Request&, const AppData&) { co_return http::Response::text(200, "pong"); }

// Copies the handles rather than taking them, and stops the listeners in a detached task, so this
// handler returns its reply without awaiting the stop.
asio::awaitable<http::Reply> shutdown(http::Request&, const AppData& app) {
    QU_LOG_INFO(LOG, "Shutdown requested via API");
    auto rest = app.shutdown->copy_rest();
    auto ws = app.shutdown->copy_ws();
    app.shutdown->shutdown_signal->send(true);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, stop_listeners(std::move(rest), std::move(ws)), asio::detached);
    co_return http::Response::json(200, nlohmann::json{{"status", "shutting_down"}});
}

}  // namespace vantelle_server
