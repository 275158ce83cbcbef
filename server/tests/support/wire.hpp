// Byte-level loopback clients for the server tests: raw HTTP/1.1 exchanges
// (any Host, Origin or framing we like) and a WebSocket client that can send
// fragments and control frames a general-purpose client would not.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/ws_frame.hpp"

namespace wire {

using namespace std::chrono_literals;

struct Reply {
    unsigned status = 0;                                       // 0: no reply
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
    std::optional<std::string> header(const std::string& lower_name) const;
};

// A connected TCP socket to 127.0.0.1:port; closed on destruction.
class Socket {
public:
    explicit Socket(unsigned port);
    ~Socket();
    Socket(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // Reads one HTTP response (Content-Length or until close).
    Reply read_reply(std::chrono::milliseconds limit = 5s);
    // Some bytes, or none on EOF/error/timeout; `eof` tells which.
    std::optional<std::string> read_some(std::chrono::milliseconds limit, bool* eof = nullptr);
    // True when the peer closed the connection within `limit`.
    bool closed_within(std::chrono::milliseconds limit);
    std::string& pending() { return pending_; }

private:
    int fd_ = -1;
    std::string pending_;
};

// One request with Connection: close. `host` none: "127.0.0.1:{port}".
Reply request(unsigned port, const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
              std::optional<std::string> host = std::nullopt);

// Admin-token header for `request`.
std::pair<std::string, std::string> bearer(const std::string& token);

class WsClient {
public:
    // Performs the upgrade; `reply` holds the server's answer (101 on success).
    WsClient(unsigned port, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& extra_headers = {});
    bool upgraded() const { return reply.status == 101; }
    Reply reply;

    bool send_frame(vantelle_server::http::WsOpcode op, std::string_view payload, bool fin = true);
    bool send_text(std::string_view text) { return send_frame(vantelle_server::http::WsOpcode::Text, text); }
    // Next frame from the server, or none on close/timeout.
    std::optional<vantelle_server::http::WsFrame> next_frame(std::chrono::milliseconds limit = 5s);
    bool closed_within(std::chrono::milliseconds limit) { return socket_.closed_within(limit); }

private:
    Socket socket_;
};

// A port nobody listened on a moment ago.
unsigned free_port();
// Polls until 127.0.0.1:port accepts connections.
bool wait_listening(unsigned port, std::chrono::milliseconds limit = 20s);
// True when nothing accepts connections on 127.0.0.1:port.
bool port_closed(unsigned port);

}  // namespace wire
