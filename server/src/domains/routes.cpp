/*
 * HTTP handlers for the local domain API. Each handler checks admin rights through
 * `require_admin`, after reading the body where there is one, then either relays to the backend or
 * works on the tunnel map; successful changes pass through `synced` so the connector refreshes its
 * domain list at once. `connect_tunnel` gets a tunnel token from the backend, reads it with
 * `read_tunnel_grant`, spawns `run_tunnel` on a new strand and registers its abort handle in the
 * map. Release, unassign and disconnect remove the tunnel through `stop_tunnel`, before telling
 * the backend or instead of it.
 */
#include "domains/routes.hpp"

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "async/notify.hpp"
#include "backend/backend.hpp"
#include "backend/relay.hpp"
#include "domains/lifecycle.hpp"
#include "domains/tunnel.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server::domains {

namespace asio = boost::asio;
constexpr const char* LOG = "vantelle_server::domains";

namespace {

// Built outside the coroutines: GCC 12 miscompiles braced JSON literals there.
nlohmann::json tunnel_entry(const std::string& id, const TunnelHandle& handle) {
    // connected is always true because only entries present in the map are listed.
    return {{"connected", true}, {"domain_id", id}, {"local_port", handle.local_port}, {"subdomain", handle.subdomain}};
}

Response connected_reply(const TunnelGrant& grant) {
    return Response::json(
        200, nlohmann::json{{"local_port", grant.local_port}, {"status", "connected"}, {"subdomain", grant.subdomain}});
}

// What a tunnel task keeps of the app data: everything but the listeners' stop handles.
std::shared_ptr<const AppData> task_app(const AppData& app) {
    // The task owns this copy through the shared pointer, so its app data stays valid after the
    // request's `app` reference is gone; clearing `shutdown` keeps the listeners' stop handles out
    // of it.
    auto copy = std::make_shared<AppData>(app);
    copy->shutdown = nullptr;
    return copy;
}

// The clients see domains through the connector's list; after a change it syncs
// at once, so a port just assigned or a tunnel just connected does not read as
// missing for up to a pass interval.
http::Reply synced(http::Reply reply, const AppData& app) {
    // A failed reply or a non-2xx status passes through unchanged without waking the connector.
    if (reply && reply->status >= 200 && reply->status <= 299) app.connector_nudge->notify_one();
    return reply;
}

}  // namespace

asio::awaitable<http::Reply> reserve_domain(Request& request, const AppData& app) {
    // The body is read before the admin check, so a malformed body gets a parse error even from a
    // caller who is not an admin.
    auto body = http::json_body<ReserveRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    nlohmann::json out = nlohmann::json::object();
    out["subdomain"] = body->subdomain;
    // Only the subdomain is forwarded; any other fields of the request body are dropped.
    auto reply = co_await backend::proxy_post_json(app, std::string("/api/domains/reserve"), std::move(out));
    co_return synced(std::move(reply), app);
}

asio::awaitable<http::Reply> release_domain(Request& request, const AppData& app) {
    auto text = http::json_body_text(request);
    if (!text) co_return http::failure(std::move(text.error()));
    nlohmann::json body;
    try {
        // Release keeps the body as arbitrary JSON and forwards it whole; a parse error is
        // reported in the same form as the typed bodies of the other routes.
        body = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        co_return http::failure(http::json_deserialize_error(quorral_utils::error::KrelError::from_message(e.what())));
    }
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // The tunnel is stopped only when domain_id is a string, and before the backend call, so it
    // stays stopped even if the backend then refuses the release; having no tunnel is not an
    // error.
    if (body.is_object() && body.contains("domain_id") && body["domain_id"].is_string())
        (void)co_await stop_tunnel(*app.tunnels, body["domain_id"].get<std::string>(),
                                   std::string_view("Disconnected tunnel for released domain '{}'"));
    auto reply = co_await backend::proxy_post_json(app, std::string("/api/domains/release"), std::move(body));
    co_return synced(std::move(reply), app);
}

asio::awaitable<http::Reply> list_domains(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    co_return co_await backend::proxy_get(app, std::string("/api/domains"));
}

asio::awaitable<http::Reply> get_domain(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // The id from the path is appended to the backend path as it was received.
    co_return co_await backend::proxy_get(app, "/api/domains/" + std::string(request.param("id")));
}

asio::awaitable<http::Reply> assign_port(Request& request, const AppData& app) {
    auto body = http::json_body<AssignPortRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    nlohmann::json out = nlohmann::json::object();
    out["port"] = body->port;
    auto reply = co_await backend::proxy_post_json(app, "/api/domains/" + std::string(request.param("id")) + "/assign",
                                                   std::move(out));
    co_return synced(std::move(reply), app);
}

asio::awaitable<http::Reply> unassign_port(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    (void)co_await stop_tunnel(*app.tunnels, id, std::string_view("Disconnected tunnel for unassigned domain '{}'"));
    auto reply = co_await backend::proxy_post_json(app, "/api/domains/" + id + "/unassign", nlohmann::json::object());
    co_return synced(std::move(reply), app);
}

asio::awaitable<http::Reply> tunnel_status(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto tunnels = nlohmann::json::array();
    {
        // The braces end the read lock before the reply is built.
        auto map = co_await app.tunnels->entries.read();
        for (const auto& [id, handle] : *map) tunnels.push_back(tunnel_entry(id, handle));
    }
    nlohmann::json out = nlohmann::json::object();
    out["tunnels"] = std::move(tunnels);
    co_return Response::json(200, out);
}

asio::awaitable<http::Reply> connect_tunnel(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    auto already = [] { return http::failure(409, "tunnel already connected for this domain"); };
    {
        auto map = co_await app.tunnels->entries.read();
        // A quick refusal before the backend round trip; the decisive check is the one under the
        // write lock below.
        if (map->contains(id)) co_return already();
    }
    auto reply = co_await backend::backend_post(app, "/api/domains/" + id + "/tunnel-token", nlohmann::json::object());
    if (!reply) co_return http::failure(502, "failed to get tunnel token: " + reply.error());
    if (reply->status < 200 || reply->status > 299) {
        // The backend's own error status is relayed when it is a three-digit code, else 502; the
        // body goes out as JSON text, empty when it could not be read.
        unsigned status = reply->status >= 100 && reply->status <= 999 ? reply->status : 502;
        co_return Response::json_text(status, reply->body_error ? std::string() : reply->body);
    }
    // An unreadable body parses as invalid JSON and so gives the 500 token refusal.
    auto grant = read_tunnel_grant(reply->body_error ? std::string_view() : std::string_view(reply->body));
    if (!grant) co_return http::failure(grant.error().status, grant.error().error);

    std::string base_url;
    {
        auto st = co_await app.state->read();
        // A configured tunnel server URL wins; without one it is derived from the backend URL.
        base_url = st->settings.domains_server_url ? *st->settings.domains_server_url
                                                   : derive_domains_ws_url(backend::backend_url());
    }
    {
        // Checked again under the write lock: of two overlapping connects only
        // the first starts a task, so every task stays reachable through the map.
        auto map = co_await app.tunnels->entries.write();
        if (map->contains(id)) co_return already();
        auto ex = co_await asio::this_coro::executor;
        // Spawning and emplacing under one write lock means the task's later registration checks
        // find this entry.
        auto task = spawn_abortable(
            ex, run_tunnel(task_app(app), id, grant->subdomain, grant->local_port, grant->token, base_url));
        map->emplace(id, TunnelHandle{grant->subdomain, grant->local_port, task});
    }
    // The reply reports the grant; the task's first session may not have connected yet.
    co_return synced(connected_reply(*grant), app);
}

asio::awaitable<http::Reply> disconnect_tunnel(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    bool stopped = co_await stop_tunnel(*app.tunnels, id, std::string_view("Disconnected tunnel for '{}'"));
    // 404 when the map held no entry for this id, including a tunnel that already gave up and
    // removed itself.
    if (!stopped) co_return http::failure(404, "no active tunnel for this domain");
    co_return synced(Response::json_text(200, R"({"status":"disconnected"})"), app);
}

}  // namespace vantelle_server::domains
