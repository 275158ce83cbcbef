// WebSocket frames (RFC 6455) as bytes. The endpoints need frame-level control
// that a general WebSocket stream hides (no automatic pong or close reply, no
// reassembly of fragments), so frames are read and written here directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/ws_connection.hpp"

namespace vantelle_server::http {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsFrame {
    bool fin = true;
    WsOpcode opcode = WsOpcode::Text;
    std::string payload;  // unmasked
};

struct WsParse {
    enum Status { NeedMore, Done, Error } status = NeedMore;
    WsFrame frame;
    std::size_t consumed = 0;
    std::string error;
};

// Largest frame payload a client may send; a larger one is a protocol error.
inline constexpr std::size_t WS_MAX_FRAME = 65'536;

// One frame from the front of `bytes`. Client frames must be masked.
WsParse parse_frame(std::string_view bytes, bool require_mask, std::size_t max_payload = WS_MAX_FRAME);

// A frame as bytes; servers send unmasked frames, clients pass a mask.
std::string encode_frame(WsOpcode opcode, std::string_view payload, bool fin = true,
                         std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view client_key);

// Checks the upgrade request; a refusal is a plain-text 400.
Outcome<void> check_upgrade(const Request& request);

// The 101 reply that switches the connection to `task`.
Response accept_upgrade(const Request& request, UpgradeTask task);

}  // namespace vantelle_server::http
