// The forwarder's side of the wire: one upstream HTTP exchange whose answer
// body is streamed, and the WebSocket relay to the backend. The only files of
// the backend link that use Beast and TLS directly.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server::http {
class WsConnection;
}

namespace vantelle_server::proxy {

struct UpstreamRequest {
    http::Method method = http::Method::Get;
    std::string url;
    std::vector<http::Header> headers;
    std::string body;
};

struct UpstreamResponse {
    unsigned status = 0;
    std::vector<http::Header> headers;
    std::shared_ptr<http::BodyStream> body;  // read as the caller sends it on
};

// Connects, sends the request and reads the answer's head. The error text is
// the client's (resolution, connection, TLS, a URL it cannot use).
boost::asio::awaitable<std::expected<UpstreamResponse, std::string>> send_upstream(UpstreamRequest request);

struct UpstreamWsRequest {
    std::string url;  // ws:// or wss://
    std::optional<std::string> cookie;
    std::optional<std::string> subprotocol;
};

// A URL that parses as a URI.
bool is_valid_uri(const std::string& url);
// The handshake can be built (scheme ws or wss, a host); else the reason.
std::expected<void, std::string> check_ws_request(const UpstreamWsRequest& request);

// Opens the backend WebSocket and relays both ways until either side ends;
// then the local side gets a Close without code.
boost::asio::awaitable<void> relay_ws(UpstreamWsRequest request, std::shared_ptr<http::WsConnection> local);

}  // namespace vantelle_server::proxy
