// The box SSH bridge: a loopback listener per box whose connections are
// relayed over a backend WebSocket to the box's SSH server, and the three
// local routes that start, stop and report it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domains/task.hpp"
#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::box_ssh {

struct SshInfo {
    std::string user = "root";
    std::string fingerprint;
    std::optional<std::string> private_key;
    std::uint16_t port = 2222;
};

struct TunnelHandle {
    std::uint16_t port = 0;
    domains::AbortHandle task;
};

// TUNNELS: at most one running bridge per box id.
struct SshTunnels {
    std::mutex mutex;
    std::map<std::string, TunnelHandle> map;
    std::optional<std::uint16_t> port_of(const std::string& id);
};

// The details of a backend answer; a port beyond 16 bits is refused.
std::expected<SshInfo, std::string> parse_ssh_info(std::string_view body);
boost::asio::awaitable<std::expected<SshInfo, std::string>> fetch_ssh_info(std::string backend_base, std::string box_id,
                                                                           std::string token);

// $HOME/.vantelle/keys/box-{id} ("." for an unset HOME).
std::string keys_path(std::string_view box_id);
// Writes the key 0600 (atomically) into a 0700 directory; the path, or the error text.
std::expected<std::string, std::string> write_key_file(std::string_view box_id, std::string_view key);
std::string command_line(std::string_view key_path, std::uint16_t port);

std::string derive_ws_base(std::string_view base);
std::string urlencode(std::string_view text);
std::string ws_url(std::string_view backend_base, std::string_view box_id);

boost::asio::awaitable<http::Reply> ssh_start(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> ssh_stop(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> ssh_status(http::Request& request, const AppData& app);

}  // namespace vantelle_server::box_ssh
