/*
 * Builds the shared `AppData`, giving every member a fresh object around the given state. The
 * token getter is wired through a weak pointer so that a later replacement of `web_sessions` is
 * seen.
 */
#include "app/app_data.hpp"

#include <boost/asio/thread_pool.hpp>

#include "async/notify.hpp"
#include "async/rwlock.hpp"
#include "backend/web_session_store.hpp"
#include "domains/lifecycle.hpp"
#include "quorral_utils/net/http.hpp"
#include "system/lifecycle.hpp"
#include "transfers/context.hpp"
#include "updater/updater.hpp"

namespace vantelle_server {

std::shared_ptr<AppData> AppData::make(std::shared_ptr<state::SharedState> state, ServerMode mode) {
    auto app = std::make_shared<AppData>();
    app->state = std::move(state);
    // The shutdown watch starts at false, meaning shutdown has not been requested.
    app->shutdown = std::make_shared<ShutdownHandles>(std::make_shared<Watch>(false));
    app->connector_nudge = std::make_shared<Notify>();
    app->seed_gate = std::make_shared<rwlock::AsyncRwLock>();
    // Two worker threads serve the CPU-heavy jobs.
    app->blocking_pool = std::make_shared<boost::asio::thread_pool>(2);
    app->http_client = quorral_utils::http::make_transport();
    app->transfers = std::make_shared<transaction::TransferContext>();
    app->updater = std::make_shared<updater::UpdaterShared>();
    // A second transport, separate from `http_client`, so that downloads and backend calls do not
    // share one client.
    app->download_client = quorral_utils::http::make_transport();
    app->web_sessions = std::make_shared<proxy::WebSessionStore>();
    app->mode = mode;
    app->tunnels = domains::new_tunnel_map();
    // Read through the app data, so the store the start-up sequence installs is the one asked.
    app->web_session_token = [weak = std::weak_ptr<AppData>(app)]() -> std::optional<std::string> {
        // A strong capture would have the `AppData` own a closure that owns the `AppData`, a cycle
        // that never frees. With the weak pointer, the getter reads none once the app data is
        // gone.
        auto live = weak.lock();
        // A null `web_sessions` also reads as no token.
        return live && live->web_sessions ? live->web_sessions->token() : std::nullopt;
    };
    return app;
}

}  // namespace vantelle_server
