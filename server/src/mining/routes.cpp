#include "mining/routes.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "http/body.hpp"
#include "mining/client.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::mining {

namespace asio = boost::asio;
using http::Response;

namespace {

// A token with no seed file, or with an open wallet session, lets the desktop
// host in without an admin token; otherwise the admin token decides.
template <class State>
http::Outcome<void> native_access(const http::Request& request, const State& st, const AppData& app) {
    auto token = app.web_session_token ? app.web_session_token() : std::nullopt;
    if (token && (!wallet::seed_exists() || st.session_active)) return {};
    return auth::require_auth(request, st.admin_tokens);
}

std::string uuid_v4() {
    std::uint8_t b[16];
    RAND_bytes(b, sizeof b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

Response device_reply(const state::Settings& s) {
    nlohmann::json out = nlohmann::json::object();
    out["auto_connect"] = s.mining_auto_connect;
    out["device_id"] = s.mining_device_id.value_or("");
    out["hardware_tag"] = hardware_tag();
    out["name"] = s.mining_device_name.value_or(fmt::format("vantelle-{}", PLATFORM));
    out["platform"] = PLATFORM;
    return Response::json(200, out);
}

Response probe_reply(bool model_found) {
    nlohmann::json out = nlohmann::json::object();
    out["model_found"] = model_found;
    out["reachable"] = true;
    return Response::json(200, out);
}

}  // namespace

std::string hardware_tag() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#else
    constexpr const char* arch = "unknown";
#endif
    return fmt::format("{}-{}", "linux", arch);
}

bool model_listed(const std::string& body, const std::optional<std::string>& model_id) {
    if (!model_id) return true;
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return true;
    const nlohmann::json* list = nullptr;
    if (doc.contains("data") && doc["data"].is_array())
        list = &doc["data"];
    else if (doc.contains("models") && doc["models"].is_array())
        list = &doc["models"];
    if (!list) return true;
    for (const auto& e : *list)
        if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == *model_id)
            return true;
    return false;
}

asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app) {
    {
        auto st = co_await app.state->read();
        if (auto ok = native_access(request, *st, app); !ok) co_return http::failure(std::move(ok.error()));
    }
    auto st = co_await app.state->write();
    if (!st->settings.mining_device_id || st->settings.mining_device_id->empty()) {
        st->settings.mining_device_id = uuid_v4();
        (void)st->save();  // the id lives on in memory until a save succeeds
    }
    co_return device_reply(st->settings);
}

asio::awaitable<http::Reply> probe_endpoint(http::Request& request, const AppData& app) {
    auto body = http::json_body<ProbeRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    {
        auto st = co_await app.state->read();
        if (auto ok = native_access(request, *st, app); !ok) co_return http::failure(std::move(ok.error()));
    }
    std::string endpoint = body->endpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    quorral_utils::http::Request req;
    req.url = endpoint + "/api/models";
    req.timeout = backend::REQUEST_TIMEOUT;
    auto reply = co_await quorral_utils::http::request(app.http_client, std::move(req));
    if (!reply) co_return http::failure(502, "endpoint not reachable");
    if (reply->status < 200 || reply->status > 299)
        co_return http::failure(502, "endpoint not reachable or does not speak the Vantelle API");
    co_return probe_reply(model_listed(reply->body, body->model_id));
}

}  // namespace vantelle_server::mining
