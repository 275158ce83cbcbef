/*
 * Serves the native mining routes. device_info checks native access, then under the app state's
 * write lock gives the device a random UUID on first use and answers with its identity settings.
 * probe_endpoint fetches a local endpoint's model list and reports, through model_listed, whether
 * a requested model appears.
 */
#include "mining/routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "http/body.hpp"
#include "mining/client.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server::mining {

namespace asio = boost::asio;
using http::Response;

namespace {

Response device_reply(const state::Settings& s) {
    nlohmann::json out = nlohmann::json::object();
    out["auto_connect"] = s.mining_auto_connect;
    out["device_id"] = s.mining_device_id.value_or("");
    out["hardware_tag"] = hardware_tag();
    // Without a stored name the device is called "vantelle-" followed by the platform.
    out["name"] = s.mining_device_name.value_or(fmt::format("vantelle-{}", PLATFORM));
    out["platform"] = PLATFORM;
    return Response::json(200, out);
}

Response probe_reply(bool model_found) {
    nlohmann::json out = nlohmann::json::object();
    out["model_found"] = model_found;
    // reachable is always true, because only a 2xx model list leads to this reply.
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
    // The OS part is fixed to linux; only the architecture varies by build.
    return fmt::format("{}-{}", "linux", arch);
}

bool model_listed(const std::string& body, const std::optional<std::string>& model_id) {
    // An absent model id, an unparseable body, a non-object, or the lack of a "data" or "models"
    // array all count as listed. The result is false only when a list exists and no entry's string
    // id matches; for example {"data":[{"id":"a"}]} with model "b" gives false.
    if (!model_id) return true;
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return true;
    const nlohmann::json* list = nullptr;
    // "data" wins when both arrays are present.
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
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto st = co_await app.state->write();
    // An empty stored id counts as missing and is replaced as well.
    if (!st->settings.mining_device_id || st->settings.mining_device_id->empty()) {
        st->settings.mining_device_id = quorral_utils::crypto::uuid_v4();
        (void)st->save();  // the id lives on in memory until a save succeeds
    }
    co_return device_reply(st->settings);
}

asio::awaitable<http::Reply> probe_endpoint(http::Request& request, const AppData& app) {
    // The body is parsed before access is checked, so a malformed body is answered with its parse
    // failure first.
    auto body = http::json_body<ProbeRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string endpoint = body->endpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    quorral_utils::http::Request req;
    req.url = endpoint + "/api/models";
    req.timeout = backend::REQUEST_TIMEOUT;
    auto reply = co_await quorral_utils::http::request(app.http_client, std::move(req));
    // A transport failure and a non-2xx status both answer 502, each with its own message.
    if (!reply) co_return http::failure(502, "endpoint not reachable");
    if (reply->status < 200 || reply->status > 299)
        co_return http::failure(502, "endpoint not reachable or does not speak the Vantelle API");
    co_return probe_reply(model_listed(reply->body, body->model_id));
}

}  // namespace vantelle_server::mining
