/*
 * Builds the HTTP dispatchers of the two listeners. `configure_routes` fills the REST route table,
 * and `rest_app` adds the Native-only routes behind it: the native routes, then an /api/ catch-all
 * to the backend, then the web bundle. Every REST request passes the local-origin guard and then
 * `NoCacheMiddleware`, which records activity, routes, and sets no-cache headers. The WebSocket
 * dispatcher uses the same guard and router but skips the middleware, so WebSocket traffic neither
 * marks activity nor gets cache headers. Both dispatchers capture their `App` as a const
 * `shared_ptr`, so the table is fixed once built.
 */
#include "app/routes.hpp"

#include "backend/device_link.hpp"
#include "backend/external_signin.hpp"
#include "backend/proxy.hpp"
#include "backend/session_file.hpp"
#include "backend/web_auth.hpp"
#include "credits/forwarded.hpp"
#include "credits/purchase.hpp"
#include "system/activity.hpp"
#include "system/auth.hpp"
#include "system/caps.hpp"
#include "http/local_guard.hpp"
#include "system/lifecycle.hpp"
#include "state/routes.hpp"
#include "transfers/routes.hpp"
#include "wallet/routes.hpp"
#include "app/websocket.hpp"
#include "native/dist.hpp"
#include "native/native.hpp"
#include "updater/apply.hpp"
#include "updater/download.hpp"
#include "updater/updater.hpp"
#include "domains/routes.hpp"
#include "mining/routes.hpp"
#include "boxes/device.hpp"
#include "boxes/ssh_bridge.hpp"

namespace vantelle_server {

namespace asio = boost::asio;
using http::Method;
using http::Request;
using http::Response;

void configure_routes(http::Router& r) {
    // Order matters: the first match wins, so fixed paths come before the
    // `{id}` routes that would also take them. Routes of parts of the server
    // not built yet are added here, in place, as they arrive.
    r.add(Method::Get, "/api/native/caps", caps::handle);
    r.add(Method::Get, "/api/native/update/status", updater::status);
    r.add(Method::Post, "/api/native/update/check", updater::check_route);
    r.add(Method::Post, "/api/native/update/download", updater::download);
    r.add(Method::Post, "/api/native/update/relaunch", updater::relaunch);
    r.add(Method::Post, "/api/native/update/install", updater::install);
    r.add(Method::Get, "/api/native/auth", web_auth::auth_status);
    r.add(Method::Post, "/api/native/session", web_auth::set_session_address);
    r.add(Method::Post, "/api/native/sessions/approve-link", web_auth::approve_device_link);
    r.add(Method::Post, "/api/native/webauth/challenge", web_auth::external_challenge);
    // The `{nonce}` segment sits between fixed segments, so these routes do not collide with
    // /challenge or /restore.
    r.add(Method::Get, "/api/native/webauth/{nonce}/status", web_auth::external_status);
    r.add(Method::Post, "/api/native/webauth/{nonce}/complete", web_auth::external_complete);
    r.add(Method::Post, "/api/native/webauth/restore", web_auth::restore_external_session);
    r.add(Method::Delete, "/api/native/webauth/restore", web_auth::forget_external_session);
    r.add(Method::Get, "/api/health", health);
    r.add(Method::Get, "/api/ping", ping);
    r.add(Method::Post, "/api/shutdown", shutdown);
    r.add(Method::Get, "/api/v1/me", auth::me);
    r.add(Method::Post, "/api/auth/revoke", auth::revoke);
    r.add(Method::Post, "/api/wallet/unlock", wallet::unlock);
    r.add(Method::Post, "/api/wallet/lock", wallet::lock);
    r.add(Method::Get, "/api/wallet/exists", wallet::exists);
    r.add(Method::Get, "/api/wallet/all", wallet::get_all);
    r.add(Method::Post, "/api/wallet/init-seed", wallet::init_seed);
    r.add(Method::Post, "/api/wallet/import-seed", wallet::import_seed);
    r.add(Method::Post, "/api/wallet/export-seed", wallet::export_seed);
    r.add(Method::Post, "/api/wallet/create-agent", wallet::create_agent);
    r.add(Method::Post, "/api/wallet/refresh", wallet::refresh);
    r.add(Method::Post, "/api/wallet/fund-agent", wallet::fund_agent);
    r.add(Method::Post, "/api/wallet/withdraw", wallet::withdraw);
    r.add(Method::Post, "/api/wallet/send", wallet::send);
    r.add(Method::Post, "/api/wallet/network", wallet::set_network);
    r.add(Method::Post, "/api/wallet/set-cold", wallet::set_cold);
    r.add(Method::Get, "/api/wallet/cold", wallet::get_cold);
    r.add(Method::Get, "/api/wallet/balances", wallet::get_balances);
    r.add(Method::Post, "/api/wallet/transfer", wallet::transfer);
    r.add(Method::Post, "/api/wallet/refund", wallet::refund);
    r.add(Method::Get, "/api/settings", settings::get_settings);
    r.add(Method::Post, "/api/settings", settings::set_settings);
    r.add(Method::Post, "/api/modal/points-earned/acknowledge", settings::acknowledge_points_earned_modal);
    r.add(Method::Get, "/api/themes", settings::list_themes);
    r.add(Method::Post, "/api/themes/load", settings::load_theme);
    r.add(Method::Post, "/api/themes/save", settings::save_custom_theme);
    r.add(Method::Get, "/api/state", state::get_state);
    r.add(Method::Post, "/api/domains/reserve", domains::reserve_domain);
    r.add(Method::Post, "/api/domains/release", domains::release_domain);
    r.add(Method::Get, "/api/domains", domains::list_domains);
    r.add(Method::Get, "/api/domains/tunnels/status", domains::tunnel_status);
    // Registered after /api/domains/tunnels/status, so that path reaches `tunnel_status` and not
    // `get_domain` with id "tunnels".
    r.add(Method::Get, "/api/domains/{id}", domains::get_domain);
    r.add(Method::Post, "/api/domains/{id}/assign", domains::assign_port);
    r.add(Method::Post, "/api/domains/{id}/unassign", domains::unassign_port);
    r.add(Method::Post, "/api/domains/{id}/connect", domains::connect_tunnel);
    r.add(Method::Post, "/api/domains/{id}/disconnect", domains::disconnect_tunnel);
    r.add(Method::Post, "/api/keys/generate", keys::generate);
    r.add(Method::Get, "/api/keys", keys::list);
    r.add(Method::Delete, "/api/keys/{id}", keys::revoke);
    r.add(Method::Get, "/api/models", models::list_chat_models);
    r.add(Method::Get, "/api/metrics/summary", metrics::proxy_summary);
    r.add(Method::Get, "/api/metrics/history", metrics::proxy_history);
    r.add(Method::Get, "/api/metrics/keys", metrics::proxy_keys);
    r.add(Method::Get, "/api/feeds/news", feeds::news_list);
    r.add(Method::Get, "/api/feeds/news/categories", feeds::news_categories);
    r.add(Method::Get, "/api/feeds/news/status", feeds::news_status);
    r.add(Method::Get, "/api/feeds/news/{id}", feeds::news_get);
    r.add(Method::Post, "/api/feeds/news/subscribe", feeds::news_subscribe);
    r.add(Method::Post, "/api/feeds/news/unsubscribe", feeds::news_unsubscribe);
    r.add(Method::Get, "/api/personas", personas::list);
    r.add(Method::Get, "/api/credits/balance", credits::balance);
    r.add(Method::Get, "/api/credits/history", credits::history);
    r.add(Method::Post, "/api/credits/purchase", credits::purchase);
    r.add(Method::Get, "/api/native/mining/device", mining::device_info);
    r.add(Method::Post, "/api/native/mining/probe", mining::probe_endpoint);
    r.add(Method::Get, "/api/native/boxes/device", boxes::device_info);
    r.add(Method::Post, "/api/native/boxes/{id}/ssh", box_ssh::ssh_start);
    r.add(Method::Post, "/api/native/boxes/{id}/ssh/stop", box_ssh::ssh_stop);
    r.add(Method::Get, "/api/native/boxes/{id}/ssh/status", box_ssh::ssh_status);
}

namespace {

// Only paths under "/api/" count; "/api" alone does not.
bool is_api_path(std::string_view path) { return path.size() >= 5 && path.starts_with("/api/"); }

void set_no_cache(Response& res) {
    res.set_header("cache-control", "no-store, max-age=0");
    res.set_header("pragma", "no-cache");
}

// One listener's router with the app data it hands to every handler.
struct App {
    std::shared_ptr<const AppData> data;
    http::Router routes;
};

// An unmatched request gets an empty 404. A handler's result, success or error, is turned into a
// response by `to_response`.
asio::awaitable<Response> route(Request& request, const http::Router& routes, const AppData& app) {
    const http::Handler* handler = routes.match(request);
    if (!handler) co_return Response::empty(404);
    co_return http::to_response(co_await (*handler)(request, app));
}

// A refused request gets no-cache headers here itself, since it never reaches the middleware that
// would add them.
asio::awaitable<Response> rest_dispatch(std::shared_ptr<const App> app, Request& request) {
    // Refused before the middleware, so a foreign page cannot keep the wallet
    // awake; a page's <img> or <script> GET carries no Origin, but its
    // Sec-Fetch-Site says cross-site, and the guard refuses that too.
    if (auto local = http::refuse_non_local(request); !local) {
        Response refused = http::to_response(local.error());
        set_no_cache(refused);
        co_return refused;
    }
    co_return co_await NoCacheMiddleware::handle(request, app->routes, *app->data);
}

asio::awaitable<Response> websocket_dispatch(std::shared_ptr<const App> app, Request& request) {
    // Same guard as REST, but a refusal gets no cache headers, and a passing request goes straight
    // to `route`.
    if (auto local = http::refuse_non_local(request); !local) co_return http::to_response(local.error());
    co_return co_await route(request, app->routes, *app->data);
}

}  // namespace

// Every request that passed the guard counts as activity, even one that ends in 404. An /api/
// response that set its own cache-control keeps it; anything else is overwritten with no-store.
// For example, a web-bundle file under "/" gets no-store even if its handler set caching.
asio::awaitable<Response> NoCacheMiddleware::handle(Request& request, const http::Router& routes, const AppData& app) {
    touch_activity();
    bool api = is_api_path(request.path);
    Response res = co_await route(request, routes, app);
    if (api && res.header("cache-control")) co_return res;
    set_no_cache(res);
    co_return res;
}

// Native routes are added after `configure_routes`, so fixed routes win over them. The
// `/api/{tail:.*}` proxy only gets /api/ paths nothing earlier matched. The bundle routes come
// last, so their catch-all cannot shadow any API path. An empty or absent `dist_dir` serves no
// bundle.
http::Dispatch rest_app(std::shared_ptr<const AppData> data, std::optional<std::string> dist_dir) {
    auto app = std::make_shared<App>(App{std::move(data), {}});
    configure_routes(app->routes);
    if (app->data->mode == ServerMode::Native) {
        native::register_routes(app->routes);
        // Whatever /api/ path is left goes to the backend, before the web bundle's catch-all.
        app->routes.add(http::MethodMatch::any(), "/api/{tail:.*}", proxy::api);
        if (dist_dir && !dist_dir->empty())
            dist::register_routes(app->routes, std::make_shared<const dist::DistState>(dist::DistState{*dist_dir}));
    }
    // The `App` is frozen as const once the table is built; each request shares it through the
    // captured pointer.
    return [app = std::shared_ptr<const App>(app)](Request& request) { return rest_dispatch(app, request); };
}

// The WebSocket listener has only these three routes; REST paths sent to it get 404.
http::Dispatch websocket_app(std::shared_ptr<const AppData> data) {
    auto app = std::make_shared<App>(App{std::move(data), {}});
    app->routes.add(Method::Get, "/ws/ui", websocket::ui_handler);
    app->routes.add(Method::Get, "/ws/input", websocket::input_handler);
    app->routes.add(Method::Get, "/ws/feeds/news", websocket::news_feed_handler);
    return [app = std::shared_ptr<const App>(app)](Request& request) { return websocket_dispatch(app, request); };
}

}  // namespace vantelle_server
