// The WebSocket listener's endpoints: /ws/ui pushes snapshots, /ws/input takes
// user actions, /ws/feeds/news only checks its token.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "system/auth.hpp"
#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"
#include "state/user_action.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::websocket {

// Every WebSocket text message between client and server.
struct WebSocketEnvelope {
    std::string type;
    std::uint64_t timestamp = 0;
    nlohmann::json payload;
};
QU_JSON_RECORD(WebSocketEnvelope, field("type", &WebSocketEnvelope::type),
               field("timestamp", &WebSocketEnvelope::timestamp), field("payload", &WebSocketEnvelope::payload))

inline constexpr std::string_view INVALID_WS_TOKEN = "missing or invalid admin token";

// A text message of /ws/input as an action: an envelope whose payload is an
// action, or a bare action. Envelope and payload go through the same strict
// reader (a repeated key is refused in both); none for anything else.
std::optional<state::UserAction> parse_input(const std::string& text);

// The first "token=" piece of the raw query, not percent-decoded.
std::optional<std::string_view> query_token(const http::Request& request);

// The WebSocket form of the admin-token check: the token rides in the query.
template <class Tokens>
http::Outcome<void> validate_ws_token(const http::Request& request, const Tokens& tokens) {
    auto token = query_token(request);
    if (!token || !auth::token_matches(tokens, *token)) return http::failure(auth::unauthorized(INVALID_WS_TOKEN));
    return {};
}

boost::asio::awaitable<http::Reply> ui_handler(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> input_handler(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_feed_handler(http::Request& request, const AppData& app);

}  // namespace vantelle_server::websocket
