// The server's start-up sequence and its configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_data.hpp"
#include "app/version.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle_server {

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::optional<std::string> dist_dir;
    std::optional<std::string> session_file;
    std::string version = std::string(VERSION);
    std::uint16_t port = 0;
    std::uint16_t ws_port = 9301;
    ServerMode mode = ServerMode::Tui;
    bool announce = false;

    static ServerConfig defaults() { return {}; }
    // What `main` runs: REST on 9300, WebSocket on 9301.
    static ServerConfig tui();
};

std::string_view mode_name(ServerMode mode);

// Brings the server up, serves until the listeners stop, then tidies up.
boost::asio::awaitable<quorral_utils::error::Status> run(ServerConfig config);

std::string announce_file_path();
std::string announce_json(std::uint32_t pid, std::uint16_t port, std::string_view version, std::string_view status);
quorral_utils::error::Status write_announce(const ServerConfig& config, std::uint16_t port);
void remove_announce_file();
quorral_utils::error::Result<std::uint16_t> resolve_port(const ServerConfig& config);
quorral_utils::error::Result<std::uint16_t> free_port();
void install_crypto_provider();

// True when a live server already owns the announce file (the caller exits);
// false once this process has claimed it.
boost::asio::awaitable<bool> claim_announce();
// GET /api/native/caps on 127.0.0.1:port answers 2xx with "app" "vantelle" within 3 s.
boost::asio::awaitable<bool> server_healthy_on(std::uint16_t port);

}  // namespace vantelle_server
