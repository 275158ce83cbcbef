/*
 * Relays the backend's webauth flow for a wallet this server does not hold. The challenge handler
 * posts a fixed consumer and device body and returns the nonce and URL. The status handler passes
 * the backend's status reply through for a nonce. The complete handler fetches the token and, on
 * success, replaces the local session with the external credential and issues a fresh admin token.
 * Nonces from the request path are checked against the backend's layout and encoded before they go
 * into any backend URL.
 */
#include "backend/external_signin.hpp"

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "backend/session_file.hpp"
#include "backend/web_auth.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server::web_auth {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using http::Response;

namespace {

constexpr const char* LOG = "vantelle_server::web_auth";

// Only builds a GET with no credential header and the backend timeout; the caller sends it.
qhttp::Request backend_get(std::string_view path) {
    qhttp::Request r;
    r.url = backend::join_url(backend::backend_url(), path);
    r.timeout = backend::REQUEST_TIMEOUT;
    return r;
}

// The nonce of the path, when it has the layout the backend issues; it goes
// into the backend URL as one encoded segment.
std::optional<std::string> nonce_segment(const http::Request& request) {
    auto nonce = request.param("nonce");
    // A nonce the backend could not have issued is refused here, before anything is sent upstream.
    if (!backend::is_webauth_nonce(nonce)) return std::nullopt;
    return backend::path_segment(nonce);
}

}  // namespace

// The request is unused and no admin token is checked, so any caller can start a challenge.
asio::awaitable<http::Reply> external_challenge(http::Request&, const AppData& app) {
    qhttp::Request req;
    req.method = qhttp::Method::Post;
    req.url = backend::join_url(backend::backend_url(), "/api/auth/webauth/challenge");
    req.timeout = backend::REQUEST_TIMEOUT;
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = R"({"consumer":"tui","device_os":"Linux"})";
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    if (!res) {
        QU_LOG_WARN(LOG, "external webauth challenge failed: {}", res.error().message_or_placeholder());
        co_return http::failure(502, "backend unavailable");
    }
    // A non-2xx status, an unreadable body and unparsable JSON each map to 502, with the reason in
    // the message.
    if (res->status < 200 || res->status > 299)
        co_return http::failure(502, "webauth challenge failed: " + qhttp::status_text(res->status));
    if (res->body_error)
        co_return http::failure(
            502, "invalid challenge response: " + std::string(res->body_error->message_or_placeholder()));
    auto ch = quorral_utils::json::from_str<ExternalChallenge>(res->body);
    if (!ch)
        co_return http::failure(502, "invalid challenge response: " + std::string(ch.error().message_or_placeholder()));
    co_return Response::json(200, nlohmann::json{{"nonce", ch->nonce}, {"url", ch->url}});
}

asio::awaitable<http::Reply> external_status(http::Request& request, const AppData& app) {
    auto nonce = nonce_segment(request);
    if (!nonce) co_return http::failure(400, "invalid webauth nonce");
    auto req = backend_get("/api/auth/webauth/" + *nonce + "/status");
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    if (!res) co_return http::failure(502, "backend unavailable: " + std::string(res.error().message_or_placeholder()));
    // The backend's status is passed through when it is a three-digit code, anything else becomes
    // 502, and an unreadable body is sent as "{}".
    unsigned status = res->status >= 100 && res->status <= 999 ? res->status : 502;
    co_return Response::json_text(status, res->body_error ? std::string("{}") : res->body);
}

asio::awaitable<http::Reply> external_complete(http::Request& request, const AppData& app) {
    auto nonce = nonce_segment(request);
    if (!nonce) co_return http::failure(400, "invalid webauth nonce");
    auto req = backend_get("/api/auth/webauth/" + *nonce + "/token");
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    if (!res) co_return http::failure(502, "backend unavailable: " + std::string(res.error().message_or_placeholder()));
    // Any non-2xx status is reported as 401, since the token is only available once the link has
    // been signed.
    if (res->status < 200 || res->status > 299)
        co_return http::failure(401, "the login link is not authenticated yet or has expired");
    if (res->body_error)
        co_return http::failure(502,
                                "invalid token response: " + std::string(res->body_error->message_or_placeholder()));
    auto tok = quorral_utils::json::from_str<ExternalToken>(res->body);
    if (!tok)
        co_return http::failure(502, "invalid token response: " + std::string(tok.error().message_or_placeholder()));
    // The credential travels as a header value from here on.
    if (!is_header_text(tok->token) || tok->token.empty())
        co_return http::failure(502, "invalid token response: the token is not header text");

    // A new admin token is generated for the caller and added alongside any existing ones.
    auto admin = auth::generate_admin_token();
    {
        // After this block the connector's login check is false, since session_active is false.
        // Its key-refusal drop also skips this key, since external_address is set.
        auto st = co_await app.state->write();
        // The local wallet's seed and keys go with its session: the idle lock
        // only watches an open local session, so it would never wipe them.
        st->drop_wallet_session();
        st->session_passphrase.reset();
        st->master_key = tok->token;
        st->external_address = tok->address;
        st->session_active = false;
        st->admin_tokens.insert(admin);
    }
    // Persisted after the write guard is released; a save failure is not reported to the caller.
    save_external_session(tok->token, tok->address);
    QU_LOG_INFO(LOG, "external wallet signed in as {}", tok->address);
    co_return Response::json(200, nlohmann::json{{"address", tok->address}, {"admin_token", admin}});
}

}  // namespace vantelle_server::web_auth
