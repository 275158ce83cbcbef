// The local domain API: reserve, release, list, read, assign and unassign
// (relayed to the backend with the master key), tunnel status, and connecting
// and disconnecting a domain's tunnel.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::domains {

using http::Request;
using http::Response;

struct ReserveRequest {
    std::string subdomain;
};
QU_JSON_RECORD(ReserveRequest, field("subdomain", &ReserveRequest::subdomain))

struct AssignPortRequest {
    std::uint16_t port = 0;
};
QU_JSON_RECORD(AssignPortRequest, field("port", &AssignPortRequest::port))

boost::asio::awaitable<http::Reply> reserve_domain(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> release_domain(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> list_domains(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> get_domain(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> assign_port(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> unassign_port(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> tunnel_status(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> connect_tunnel(Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> disconnect_tunnel(Request& request, const AppData& app);

}  // namespace vantelle_server::domains
