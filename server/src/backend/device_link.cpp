/*
 * Lets the local main wallet approve a sign-in started on another device. The pasted link is
 * reduced to its nonce, the admin token is checked, and the wallet's address and key are copied
 * out of the state. The nonce is then signed as a personal message, and address, nonce and
 * signature are posted to the backend's webauth endpoint. The backend's status is mapped to a
 * message for the user.
 */
#include "backend/device_link.hpp"

#include <vector>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "backend/web_auth.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::web_auth {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using http::Response;

namespace {

constexpr const char* LOG = "vantelle_server::web_auth";

std::string_view trim(std::string_view s) {
    // Only ASCII whitespace is trimmed, so an all-blank link becomes empty.
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> extract_webauth_nonce(std::string_view link) {
    link = trim(link);
    // find_first_of returns npos when there is no "?" or "#", and substr then keeps the whole
    // link.
    link = link.substr(0, link.find_first_of("?#"));
    std::vector<std::string_view> segments;
    while (true) {
        auto slash = link.find('/');
        segments.push_back(link.substr(0, slash));
        if (slash == std::string_view::npos) break;
        link.remove_prefix(slash + 1);
    }
    // Only one trailing "web" or "wallet" is removed. A link that is just "web" yields none rather
    // than an empty segments list.
    if (segments.back() == "web" || segments.back() == "wallet") {
        if (segments.size() == 1) return std::nullopt;
        segments.pop_back();
    }
    if (!backend::is_webauth_nonce(segments.back())) return std::nullopt;
    return std::string(segments.back());
}

asio::awaitable<http::Reply> approve_device_link(http::Request& request, const AppData& app) {
    auto body = http::json_body<ApproveDeviceLinkRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    auto link = trim(body->url);
    // The link is validated before the admin token is checked, so malformed input gets a 400
    // whether or not the caller is authorized.
    if (link.empty()) co_return http::failure(400, "paste the login link from the other device");
    auto nonce = extract_webauth_nonce(link);
    if (!nonce) co_return http::failure(400, "that link does not contain a valid webauth nonce");
    {
        auto st = co_await app.state->read();
        if (auto ok = auth::require_auth(request, st->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
    }
    std::string address;
    quorral_utils::crypto::SecretBytes key;  // wiped on every path
    {
        auto st = co_await app.state->read();
        // Wallet 0's address and key must both be present and the session open, or the request
        // gets 409.
        auto id = wallet::wallet_id(0);
        auto a = st->evm_addresses.find(id);
        auto k = st->evm_keys.find(id);
        if (!st->session_active || a == st->evm_addresses.end() || k == st->evm_keys.end())
            co_return http::failure(409, "wallet is locked. Unlock it before adding a device.");
        address = a->second;
        // The key is copied out so the read guard can be released before signing and the network
        // round trip.
        key.assign(k->second.begin(), k->second.end());
    }
    auto signature = backend::sign_personal_message(*nonce, quorral_utils::crypto::view(key));
    if (!signature) {
        QU_LOG_ERROR(LOG, "approve_device_link signing failed: {}", signature.error().display());
        co_return http::failure(500, "signing failed");
    }
    qhttp::Request submit;
    submit.method = qhttp::Method::Post;
    submit.url = backend::join_url(backend::backend_url(), "/api/auth/webauth");
    submit.timeout = backend::REQUEST_TIMEOUT;
    submit.headers.push_back({"Content-Type", "application/json"});
    submit.body = quorral_utils::json::to_string(WebauthSubmit{address, *nonce, *signature});
    auto res = co_await qhttp::request(app.http_client, std::move(submit));
    if (!res) {
        QU_LOG_WARN(LOG, "approve_device_link submit failed: {}", res.error().message_or_placeholder());
        co_return http::failure(502, "backend unavailable");
    }
    // Any 2xx becomes 200 with the signing address, 400 becomes 400, and 401 or 404 become 401.
    // Every other status, 3xx included, becomes 500.
    if (res->status >= 200 && res->status <= 299)
        co_return Response::json(200, nlohmann::json{{"status", "ok"}, {"address", address}});
    if (res->status == 400)
        co_return http::failure(400, "the login link could not be signed. Generate a fresh one on the other device.");
    if (res->status == 401 || res->status == 404)
        co_return http::failure(401, "the login link is invalid or expired. Generate a fresh one on the other device.");
    co_return http::failure(500, "failed to authorize the device. Try again.");
}

}  // namespace vantelle_server::web_auth
