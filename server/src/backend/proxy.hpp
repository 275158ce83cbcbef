// The forwarder of the native host: every /api/ request that no local route
// claimed goes to the backend with the node's web-session cookie; WebSocket
// upgrades are relayed both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::proxy {

class WebSessionStore;

// Largest request body forwarded (the listener's body limit); above it: 413.
inline constexpr std::size_t FORWARD_BODY_LIMIT = http::BODY_LIMIT;

// (scheme, rest) of VANTELLE_NATIVE_BACKEND, or of the built-in origin.
std::pair<std::string, std::string> backend_parts();
// The request's path ("/" when empty) and, when it had one, "?" and its query.
std::string upstream_path(const http::Request& request);
bool is_hop_header(std::string_view lowercase_name);
bool is_loopback_host(std::string_view host);
// The Cookie value to send upstream, or none to send the caller's unchanged.
std::optional<std::string> ensure_session_cookie(const WebSessionStore& store,
                                                 const std::optional<std::string>& existing);
// A `vtl_web` Set-Cookie made fit for plain-HTTP loopback: no Secure, SameSite=None -> Lax.
std::string normalize_localhost_cookie(std::string_view set_cookie);
bool is_ws_upgrade(const http::Request& request);
// Bytes a tab or 0x20..0x7E only.
bool is_header_text(std::string_view value);
// An Authorization value that carries a local admin token (never sent upstream).
bool carries_admin_token(std::string_view authorization, const AppData& app);

// ANY /api/{tail:.*} in native mode.
boost::asio::awaitable<http::Reply> api(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> http_proxy(http::Request& request, const AppData& app);
http::Reply ws_proxy(const http::Request& request, const AppData& app);

}  // namespace vantelle_server::proxy
