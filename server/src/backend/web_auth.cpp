#include "backend/web_auth.hpp"

#include <cctype>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "backend/session_file.hpp"
#include "backend/web_session_store.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::web_auth {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using quorral_utils::error::err;
using quorral_utils::error::extend_err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;

namespace {

constexpr const char* LOG = "vantelle_server::web_auth";

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

qhttp::Request backend_request(qhttp::Method method, std::string_view path) {
    qhttp::Request r;
    r.method = method;
    r.url = backend::join_url(backend::backend_url(), path);
    r.timeout = backend::REQUEST_TIMEOUT;
    return r;
}

qhttp::Request json_post(std::string_view path, std::string body) {
    auto r = backend_request(qhttp::Method::Post, path);
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool is_header_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

std::optional<std::string> extract_session_cookie(std::string_view v) {
    constexpr std::string_view prefix = "vtl_web=";
    if (!v.starts_with(prefix)) return std::nullopt;
    v.remove_prefix(prefix.size());
    v = v.substr(0, v.find(';'));
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && ws(v.front())) v.remove_prefix(1);
    while (!v.empty() && ws(v.back())) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

asio::awaitable<bool> validate_web_session(const AppData& app, std::string token) {
    if (!is_header_text(token)) co_return false;
    auto req = backend_request(qhttp::Method::Get, "/api/web/dashboard");
    req.headers.push_back({"cookie", "vtl_web=" + token});
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    co_return res && is_success(res->status);
}

asio::awaitable<Result<std::string>> mint_web_session(const AppData& app, std::string address,
                                                     std::span<const std::uint8_t> secret_key) {
    auto challenge_request = json_post("/api/auth/webauth/challenge", R"({"consumer":"web","device_os":"Linux"})");
    auto challenge = co_await qhttp::request(app.http_client, std::move(challenge_request));
    if (!challenge) co_return fail(extend_err(std::move(challenge.error()), "requesting webauth challenge"));
    if (!is_success(challenge->status))
        co_return fail(err("webauth challenge failed: " + qhttp::status_text(challenge->status)));
    if (challenge->body_error)
        co_return fail(extend_err(std::move(*challenge->body_error), "parsing webauth challenge"));
    auto ch = quorral_utils::json::from_str<WebauthChallenge>(challenge->body);
    if (!ch) co_return fail(extend_err(std::move(ch.error()), "parsing webauth challenge"));
    // The nonce goes into a URL path below: only the UUID layout is accepted.
    if (!backend::is_webauth_nonce(ch->nonce))
        co_return fail(extend_err(err("the nonce is not a webauth nonce"), "parsing webauth challenge"));

    auto signature = backend::sign_personal_message(ch->nonce, secret_key);
    if (!signature) co_return fail(std::move(signature.error()));

    // Built before the request: no temporaries inside the awaited expression.
    std::string submission = quorral_utils::json::to_string(WebauthSubmit{address, ch->nonce, *signature});
    auto submit_request = json_post("/api/auth/webauth", std::move(submission));
    auto submit = co_await qhttp::request(app.http_client, std::move(submit_request));
    if (!submit) co_return fail(extend_err(std::move(submit.error()), "submitting webauth signature"));
    if (!is_success(submit->status))
        co_return fail(err("webauth submit failed: " + (submit->body_error ? std::string() : submit->body)));

    auto token_request =
        backend_request(qhttp::Method::Get, "/api/auth/webauth/" + backend::path_segment(ch->nonce) + "/token");
    auto token = co_await qhttp::request(app.http_client, std::move(token_request));
    if (!token) co_return fail(extend_err(std::move(token.error()), "retrieving webauth token"));
    if (!is_success(token->status)) co_return fail(err("webauth token failed: " + qhttp::status_text(token->status)));
    for (const auto& h : token->headers) {
        if (!http::iequals(h.name, "set-cookie") || !is_header_text(h.value)) continue;
        if (auto t = extract_session_cookie(h.value)) co_return std::move(*t);
    }
    co_return fail(err("webauth token response carried no vtl_web cookie"));
}

asio::awaitable<void> mint_and_store_for_main(const AppData& app) {
    clear_external_session();
    if (!app.web_sessions || !app.web_sessions->path()) co_return;
    auto& store = *app.web_sessions;
    auto& shared = *app.state;
    std::string address;
    quorral_utils::crypto::SecretBytes key;  // wiped on every path
    {
        auto st = co_await shared.read();
        auto id = wallet::wallet_id(0);
        auto a = st->evm_addresses.find(id);
        auto k = st->evm_keys.find(id);
        if (a == st->evm_addresses.end() || k == st->evm_keys.end()) co_return;
        address = a->second;
        key.assign(k->second.begin(), k->second.end());
    }
    store.set_auth_mode("local");

    auto token = store.token();
    auto stored_address = store.address();
    if (token && stored_address && ascii_equal_ignore_case(*stored_address, address) &&
        co_await validate_web_session(app, *token)) {
        QU_LOG_DEBUG(LOG, "reused persisted web session for local wallet {}", address);
        co_return;
    }
    auto minted = co_await mint_web_session(app, address, quorral_utils::crypto::view(key));
    if (!minted) {
        QU_LOG_WARN(LOG, "failed to mint web session for local wallet: {}", minted.error().display());
        co_return;
    }
    store.set_session(std::move(*minted), address);
    QU_LOG_INFO(LOG, "web session minted for local wallet {}", address);
}

asio::awaitable<http::Reply> set_session_address(http::Request& request, const AppData& app) {
    auto body = http::json_body<SessionAddressRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    auto& store = *app.web_sessions;
    bool cleared = body->address.empty();
    store.set_address(std::move(body->address));
    if (body->mode) store.set_auth_mode(std::move(*body->mode));
    if (cleared) store.set_auth_mode(std::nullopt);
    co_return http::Response::json(200, nlohmann::json{{"status", "ok"}});
}

}  // namespace vantelle_server::web_auth
