// Where the local server listens. 9300 (REST) and 9301 (WebSocket) unless
// VANTELLE_REST_PORT / VANTELLE_WS_PORT say otherwise, as for the server, so
// tests can run a client and its server beside another pair.
#pragma once

#include <cstdint>
#include <string>

namespace vantelle::endpoints {

std::uint16_t rest_port();
std::uint16_t ws_port();
// "http://127.0.0.1:9300", no trailing slash.
std::string api_base();
// "ws://127.0.0.1:9301" followed by `path`.
std::string ws_url(const std::string& path);

}  // namespace vantelle::endpoints
