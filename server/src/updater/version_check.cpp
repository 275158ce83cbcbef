/*
 * Runs a coroutine that fetches the latest release record on a fixed schedule. When that version
 * is newer than the running one, it writes the version and release notes into the shared UI state.
 * Each round races the timer against the shutdown watch, so a change in the signal ends the loop
 * even mid-wait. Failures and missing records are only logged and never clear an earlier notice.
 * The spawn function starts the loop detached on the io_context with the app's state, backend
 * client and shutdown watch.
 */
#include "updater/version_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"
#include "app/app_data.hpp"
#include "app/version.hpp"
#include "system/lifecycle.hpp"
#include "updater/release.hpp"

namespace vantelle_server {

namespace asio = boost::asio;

namespace {
constexpr const char* LOG = "vantelle_server::version_check";
}

asio::awaitable<void> version_check_loop(std::shared_ptr<state::SharedState> shared,
                                         std::shared_ptr<quorral_utils::http::Transport> client,
                                         std::shared_ptr<Watch> shutdown_signal,
                                         std::chrono::steady_clock::duration period) {
    using namespace asio::experimental::awaitable_operators;
    QU_LOG_INFO(LOG, "Version check loop started");
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The loop ends once the signal differs from this starting value.
    bool initial = shutdown_signal->value();
    // Ticks at fixed points; a tick missed while a check ran fires at once.
    auto next = std::chrono::steady_clock::now();
    while (true) {
        timer.expires_at(next);
        auto woke = co_await (timer.async_wait(asio::use_awaitable) || shutdown_signal->until(!initial));
        // Index 1 is the shutdown side of the race; the pending timer wait is cancelled by the ||
        // operator.
        if (woke.index() == 1) break;
        // Advanced from the scheduled point, not from now. With a 3600 s period and a 10 s check,
        // the next tick still falls 3600 s after the previous scheduled one.
        next += period;

        auto fetched = co_await updater::fetch_latest_release(client);
        if (!fetched) {
            QU_LOG_DEBUG(LOG, "Version check: {}", fetched.error());
        } else if (!*fetched) {
            QU_LOG_DEBUG(LOG, "Version check: no release record from backend");
        } else if (is_newer((*fetched)->version, VERSION)) {
            QU_LOG_INFO(LOG, "Update available: v{} -> v{}", VERSION, (*fetched)->version);
            // The write guard is held only for the two assignments and is released when this
            // branch ends.
            auto guard = co_await shared->write();
            guard->update_version = (*fetched)->version;
            guard->update_release_notes = (*fetched)->release_notes;
        } else {
            QU_LOG_DEBUG(LOG, "Version check: up to date (local: v{}, remote: v{})", VERSION, (*fetched)->version);
        }
    }
    QU_LOG_INFO(LOG, "Version check loop shutting down");
}

void spawn_version_check(asio::io_context& ioc, const AppData& app) {
    asio::co_spawn(ioc, version_check_loop(app.state, app.http_client, app.shutdown->shutdown_signal), asio::detached);
}

}  // namespace vantelle_server
