/*
 * Forwards requests that no local route claimed to the configured backend, either as one HTTP
 * exchange whose answer body is streamed back or as a WebSocket relay. api picks the path from the
 * Connection header. Both paths build the upstream URL from backend_parts and upstream_path, and
 * attach the Cookie from ensure_session_cookie, falling back to the caller's own. Headers are
 * lowercased and filtered in both directions, so hop headers, non-text values and local admin
 * tokens are not passed on. On loopback hosts the backend's Set-Cookie is recorded in the
 * web-session store and rewritten for plain HTTP.
 */
#include "backend/proxy.hpp"

#include <cctype>
#include <cstdlib>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "backend/forward_transport.hpp"
#include "backend/web_session_store.hpp"
#include "http/ws_connection.hpp"
#include "http/ws_frame.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server::proxy {

namespace asio = boost::asio;
using http::Response;

namespace {

constexpr const char* LOG = "vantelle_server::proxy";

std::string lower(std::string_view s) {
    std::string out(s);
    // Goes through unsigned char so that bytes above 0x7F never reach tolower as negative values.
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// An absent header and a value with control or non-ASCII bytes both give none, so callers treat a
// malformed header as missing.
std::optional<std::string> text_header(const http::Request& request, std::string_view name) {
    const std::string* v = request.header(name);
    if (!v || !is_header_text(*v)) return std::nullopt;
    return *v;
}

// Exactly 64 lowercase hex digits; uppercase hex fails here and goes on to the stored-token check
// instead.
bool is_admin_token_layout(std::string_view t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool is_header_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

std::pair<std::string, std::string> backend_parts() {
    std::string base = backend::native_backend_url();
    if (base.starts_with("https://")) return {"https", base.substr(8)};
    if (base.starts_with("http://")) return {"http", base.substr(7)};
    return {"https", base};
}

std::string upstream_path(const http::Request& request) {
    std::string out = request.path.empty() ? std::string("/") : request.path;
    // An engaged but empty query still adds "?", so path "/x" gives "/x?".
    if (request.query) out += "?" + *request.query;
    return out;
}

bool is_hop_header(std::string_view n) {
    return n == "host" || n == "upgrade" || n == "connection" || n == "content-length" || n == "transfer-encoding";
}

bool is_loopback_host(std::string_view host) {
    // Only the text before the first colon is compared, so "localhost:8080" counts, and any 127.x
    // address matches by prefix.
    std::string_view h = host.substr(0, host.find(':'));
    return h == "localhost" || h == "127.0.0.1" || h.starts_with("127.") || h.starts_with("0.0.0.0");
}

// Each ';'-separated piece of the caller's Cookie, with leading whitespace removed, is checked; if
// one starts with the session cookie name and has more after it, nothing is added. Otherwise the
// store's token is appended after "; ", or stands alone when the caller sent no cookie or an empty
// one. When the store has no token the result is also none.
std::optional<std::string> ensure_session_cookie(const WebSessionStore& store,
                                                 const std::optional<std::string>& existing) {
    if (existing) {
        std::string_view rest = *existing;
        while (true) {
            auto semi = rest.find(';');
            std::string_view piece = rest.substr(0, semi);
            while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
            if (piece.size() > SESSION_COOKIE.size() && piece.starts_with(SESSION_COOKIE)) return std::nullopt;
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    auto token = store.token();
    if (!token) return std::nullopt;
    std::string pair = std::string(SESSION_COOKIE) + "=" + *token;
    if (existing && !existing->empty()) return *existing + "; " + pair;
    return pair;
}

// Other cookies are returned unchanged. For vtl_web each attribute is trimmed, and empty ones and
// Secure in any case are dropped; e.g. "vtl_web=abc; Path=/; Secure; SameSite=None" becomes
// "vtl_web=abc; Path=/; SameSite=Lax".
std::string normalize_localhost_cookie(std::string_view value) {
    if (!value.starts_with("vtl_web=")) return std::string(value);
    std::string out;
    std::string_view rest = value;
    while (true) {
        auto semi = rest.find(';');
        std::string_view attr = trim(rest.substr(0, semi));
        if (!attr.empty() && lower(attr) != "secure") {
            auto eq = attr.find('=');
            std::string_view name = trim(attr.substr(0, eq));
            std::string_view val;
            if (eq != std::string_view::npos) {
                val = attr.substr(eq + 1);
                val = trim(val.substr(0, val.find('=')));
            }
            if (eq != std::string_view::npos && lower(name) == "samesite" && lower(val) == "none")
                attr = "SameSite=Lax";
            if (!out.empty()) out += "; ";
            out += attr;
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return out;
}

// Any comma-separated Connection token equal to "upgrade" in any case counts, e.g. "keep-alive,
// Upgrade".
bool is_ws_upgrade(const http::Request& request) {
    auto conn = text_header(request, "connection");
    if (!conn) return false;
    std::string_view rest = *conn;
    while (true) {
        auto comma = rest.find(',');
        if (lower(trim(rest.substr(0, comma))) == "upgrade") return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// The scheme must be "Bearer " in any case. A token shaped like a generated admin token is
// withheld without a lookup; other tokens are compared with the stored admin tokens only when
// try_read yields the state.
bool carries_admin_token(std::string_view authorization, const AppData& app) {
    std::string_view v = trim(authorization);
    if (v.size() < 7 || lower(v.substr(0, 7)) != "bearer ") return false;
    std::string_view token = trim(v.substr(7));
    if (is_admin_token_layout(token)) return true;
    auto st = app.state->try_read();
    return st && auth::token_matches((*st)->admin_tokens, token);
}

asio::awaitable<http::Reply> api(http::Request& request, const AppData& app) {
    // ws_proxy answers at once and the relay runs only after the upgrade is accepted, so there is
    // nothing to await here.
    if (is_ws_upgrade(request)) co_return ws_proxy(request, app);
    co_return co_await http_proxy(request, app);
}

asio::awaitable<http::Reply> http_proxy(http::Request& request, const AppData& app) {
    // Body problems are answered before any backend connection is made; for a read error the
    // detail is only logged.
    if (request.body_state == http::BodyState::DeclaredTooLarge || request.body_state == http::BodyState::Overflow)
        co_return http::failure(413, "request body too large", http::Error::Form::Text);
    if (request.body_state == http::BodyState::ReadFailed) {
        QU_LOG_WARN(LOG, "server proxy request body error: {}", request.body_error);
        co_return http::failure(400, "request body error", http::Error::Form::Text);
    }
    auto [scheme, rest] = backend_parts();
    UpstreamRequest up;
    up.url = scheme + "://" + rest + upstream_path(request);
    up.method = request.method;
    auto host = text_header(request, "host");
    bool loopback = host && is_loopback_host(*host);
    auto caller_cookie = text_header(request, "cookie");
    for (const auto& h : request.headers) {
        std::string name = lower(h.name);
        // Cookie is skipped here and re-added once below, so the upstream request carries a single
        // merged Cookie header.
        if (is_hop_header(name) || name == "cookie" || !is_header_text(h.value)) continue;
        // A local admin token is a key to this node's wallet, not to the backend.
        if (name == "authorization" && carries_admin_token(h.value, app)) continue;
        up.headers.push_back({name, h.value});
    }
    auto cookie = ensure_session_cookie(*app.web_sessions, caller_cookie);
    // None means that the caller already has a session cookie or that the store has no token; in
    // both cases the caller's cookie goes upstream as it was.
    if (!cookie) cookie = caller_cookie;
    if (cookie) up.headers.push_back({"cookie", *cookie});
    up.body = std::move(request.body);

    auto res = co_await send_upstream(std::move(up));
    if (!res) {
        QU_LOG_WARN(LOG, "server proxy request failed: {}", res.error());
        co_return http::failure(502, "backend unreachable: " + res.error(), http::Error::Form::Text);
    }
    Response out = Response::empty(res->status);
    bool typed = false;
    for (auto& h : res->headers) {
        std::string name = lower(h.name);
        if (is_hop_header(name) || !is_header_text(h.value)) continue;
        // Only a loopback Host makes the backend's cookie be recorded and rewritten; for other
        // hosts Set-Cookie passes unchanged through the generic branch below.
        if (name == "set-cookie" && loopback) {
            app.web_sessions->observe_set_cookie(h.value);
            out.headers.push_back({"set-cookie", normalize_localhost_cookie(h.value)});
            continue;
        }
        if (name == "content-type") typed = true;
        out.headers.push_back({name, std::move(h.value)});
    }
    if (!typed) out.headers.push_back({"content-type", "application/octet-stream"});
    // The body is not buffered: the reply holds the stream and reads from it while sending to the
    // caller.
    out.stream = std::move(res->body);
    co_return out;
}

http::Reply ws_proxy(const http::Request& request, const AppData& app) {
    auto [scheme, rest] = backend_parts();
    UpstreamWsRequest up;
    // An https backend becomes wss and anything else becomes ws, keeping the same host and path.
    up.url = std::string(scheme == "https" ? "wss" : "ws") + "://" + rest + upstream_path(request);
    auto handshake = http::check_upgrade(request);
    // A handshake that is valid but not a GET is also turned into a failure; the handshake error
    // detail is only logged.
    if (handshake && request.method != http::Method::Get)
        handshake = http::failure(400, "the upgrade must be a GET", http::Error::Form::Text);
    if (!handshake) {
        QU_LOG_WARN(LOG, "server ws upgrade failed: {}", handshake.error().message);
        return http::failure(400, "websocket upgrade failed", http::Error::Form::Text);
    }
    if (!is_valid_uri(up.url)) return http::failure(400, "invalid request url", http::Error::Form::Text);
    auto caller_cookie = text_header(request, "cookie");
    // Same cookie rule as the HTTP path; Sec-WebSocket-Protocol is passed on as the requested
    // subprotocol.
    up.cookie = ensure_session_cookie(*app.web_sessions, caller_cookie);
    if (!up.cookie) up.cookie = caller_cookie;
    up.subprotocol = text_header(request, "sec-websocket-protocol");
    if (auto ok = check_ws_request(up); !ok) {
        QU_LOG_WARN(LOG, "invalid ws request: {}", ok.error());
        return http::failure(400, "invalid request", http::Error::Form::Text);
    }
    return http::accept_upgrade(
        request, [up = std::move(up)](std::shared_ptr<http::WsConnection> ws) { return relay_ws(up, std::move(ws)); });
}

}  // namespace vantelle_server::proxy
