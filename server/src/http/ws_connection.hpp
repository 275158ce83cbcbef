// A WebSocket connection after the handshake, as the endpoints see it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace vantelle_server::http {

namespace detail {
struct Connection;
}
struct WsFrame;  // ws_frame.hpp
enum class WsOpcode : std::uint8_t;

// What one read gives the endpoints.
struct WsIncoming {
    enum Kind {
        Text,     // a complete, unfragmented text message
        Ignored,  // binary, ping, pong, and every fragment of a fragmented message
        Close,    // the peer's close frame
        End,      // protocol error, end of stream or broken connection
    } kind = End;
    std::string text;
};

class WsConnection {
public:
    WsConnection(std::shared_ptr<detail::Connection> conn, std::string already_read);
    ~WsConnection();

    // Sends one text message; false once the connection is closed or broken.
    boost::asio::awaitable<bool> send_text(std::string_view text);
    // Reads the next frame. Nothing is ever answered automatically.
    boost::asio::awaitable<WsIncoming> read();
    // Frame-level access for relays: the next frame as sent (none on a protocol
    // error, a frame above `max_payload`, or a broken connection), and one frame out.
    boost::asio::awaitable<std::optional<WsFrame>> read_frame(std::size_t max_payload);
    boost::asio::awaitable<bool> send_frame(WsOpcode opcode, std::string_view payload);
    // Waits `d`; false when the connection was closed meanwhile (a stopping
    // listener wakes its sleepers at once).
    boost::asio::awaitable<bool> pause(std::chrono::milliseconds d);
    // Drops the connection without a close frame.
    void close();

private:
    std::shared_ptr<detail::Connection> conn_;
    std::string buffer_;
};

// Runs on the connection once the 101 reply has been written.
using UpgradeTask = std::function<boost::asio::awaitable<void>(std::shared_ptr<WsConnection>)>;
struct Upgrade {
    UpgradeTask run;
};

}  // namespace vantelle_server::http
