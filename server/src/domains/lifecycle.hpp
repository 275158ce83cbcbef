// The tunnel map and the long-lived tunnel task of each connected domain:
// sessions one after another, a growing delay between them, a fresh tunnel
// token before each new session.
#pragma once

#include "state/shared_fwd.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"
#include "domains/task.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::domains {

struct TunnelHandle {
    std::string subdomain;
    std::uint16_t local_port = 0;
    AbortHandle task;
};

// Domain id (as written in the request path) -> its tunnel task.
struct TunnelMap {
    rwlock::Locked<std::map<std::string, TunnelHandle>> entries;
    // Length of one second of the reconnect delays (tests shorten it).
    std::chrono::milliseconds second{1000};
};

std::shared_ptr<TunnelMap> new_tunnel_map();

inline constexpr std::uint32_t MAX_RECONNECT_ATTEMPTS = 10;

// Delay before the next session after `count` ended sessions: 2^count, at most 60.
std::uint32_t reconnect_delay_secs(std::uint32_t count);

// Removes the entry of `domain_id` and aborts its task; logs `log_format`
// (one placeholder: the subdomain) when there was one. True when there was one.
boost::asio::awaitable<bool> stop_tunnel(TunnelMap& tunnels, const std::string& domain_id, std::string_view log_format);

// The tunnel task: runs until aborted, unregistered or out of attempts.
boost::asio::awaitable<void> run_tunnel(std::shared_ptr<const AppData> app, std::string domain_id,
                                        std::string subdomain, std::uint16_t local_port, std::string token,
                                        std::string base_url);

// The tunnel token and port from a 2xx answer of ".../tunnel-token", or the
// status and error text the connect route answers.
struct TunnelGrant {
    std::string token;
    std::string subdomain;
    std::uint16_t local_port = 0;
};
struct GrantRefusal {
    unsigned status;
    std::string error;
};
std::expected<TunnelGrant, GrantRefusal> read_tunnel_grant(std::string_view body);

}  // namespace vantelle_server::domains
