// WebSocket client: one connection over plain TCP (loopback hosts only) or
// verified TLS. No Beast type appears here; the transport lives in
// ws_client.cpp. A connection must be used from one strand: at most one read
// and one write in flight at a time (callers serialise writes themselves).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/net/http.hpp"

namespace quorral_utils::ws {

using error::Result;
using error::Status;

enum class MessageKind : std::uint8_t { Text, Binary, Close };

struct Message {
    MessageKind kind = MessageKind::Binary;
    std::string data;
};

enum class ControlKind : std::uint8_t { Ping, Pong };

class Connection {
public:
    virtual ~Connection() = default;

    // The next whole message; a close from the peer comes as `MessageKind::Close`.
    // Fails on end of stream or any transport error. Pings are answered with a
    // pong of the same payload while reading.
    virtual boost::asio::awaitable<Result<Message>> read() = 0;
    virtual boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> bytes) = 0;
    virtual boost::asio::awaitable<Status> write_text(std::string_view text) = 0;
    virtual boost::asio::awaitable<Status> ping(std::string_view payload) = 0;
    virtual boost::asio::awaitable<Status> close() = 0;
    // Drops the socket at once (no closing handshake); pending operations fail.
    virtual void abort() = 0;

    // Called (on the reading strand) for each ping or pong that arrives.
    void on_control(std::function<void(ControlKind, std::string_view)> f) { on_control_ = std::move(f); }

protected:
    std::function<void(ControlKind, std::string_view)> on_control_;
};

// True for "localhost" and loopback address literals.
bool is_loopback_host(std::string_view host);

// Opens a connection to a ws:// or wss:// URL with extra handshake headers.
// Plain ws:// is accepted only for loopback hosts; wss:// checks the peer's
// certificate against the system roots and its host name. The handshake must
// answer 101. No time limit of its own on connecting.
boost::asio::awaitable<Result<std::shared_ptr<Connection>>> connect(std::string url, http::HeaderList headers = {});

}  // namespace quorral_utils::ws
