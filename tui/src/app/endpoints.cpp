/*
 * Reads the REST and WebSocket ports from the environment on every call and builds loopback URLs
 * from them. A variable that is unset, or is not a whole port number, gives the built-in default.
 */
#include "app/endpoints.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vantelle::endpoints {
namespace {

std::uint16_t port_from_env(const char* name, std::uint16_t fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    std::string_view s(v);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // For example, "8080" gives 8080, while "0", "70000", "80x" and "" fall back. from_chars also
    // rejects a leading sign or space.
    if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) return fallback;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t rest_port() { return port_from_env("VANTELLE_REST_PORT", 9300); }
std::uint16_t ws_port() { return port_from_env("VANTELLE_WS_PORT", 9301); }
std::string api_base() { return "http://127.0.0.1:" + std::to_string(rest_port()); }
std::string ws_url(const std::string& path) { return "ws://127.0.0.1:" + std::to_string(ws_port()) + path; }

}  // namespace vantelle::endpoints
