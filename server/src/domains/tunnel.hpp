// One run of a domain's reverse tunnel: the WebSocket to the tunnel server,
// the hello exchange, and one task per tunnelled connection to the local port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::domains {

// The platform's public domain, as shown after a bare subdomain.
inline constexpr std::string_view DOMAIN_SUFFIX = ".vantelle.ai";
// The platform's tunnel server, for backends that are not on this machine.
inline constexpr std::string_view PUBLIC_TUNNEL_URL = "wss://tunnel.vantelle.ai";
// Largest payload of one `Data` frame read from the local service.
inline constexpr std::size_t LOCAL_READ_SIZE = 65536;

struct ClientHello {
    std::string tunnel_token;
};
QU_JSON_RECORD(ClientHello, field("tunnel_token", &ClientHello::tunnel_token))

struct ServerHello {
    std::string status;
    std::optional<std::string> subdomain;
    std::optional<std::string> error;
};
QU_JSON_RECORD(ServerHello, field("status", &ServerHello::status), field("subdomain", &ServerHello::subdomain),
               field("error", &ServerHello::error))

// The tunnel server base URL that goes with a backend base URL: a loopback
// backend on port 9400 (or none) gets port 9500 on the same host; any other
// host gets the public tunnel server.
std::string derive_domains_ws_url(std::string_view backend_base);

// "shop" -> "shop.vantelle.ai"; a name with a dot is shown as it is.
std::string display_domain(std::string_view subdomain);

// One session against `base_url` + "/tunnel/ws". True once the hello answer
// said "ok", whatever ended the session afterwards. Streams still open when
// the session ends are wound up with it.
boost::asio::awaitable<bool> run_tunnel_once(std::string subdomain, std::uint16_t local_port, std::string token,
                                             std::string base_url);

}  // namespace vantelle_server::domains
