// The routes that move funds: POST /api/wallet/send, transfer, withdraw,
// fund-agent and refund.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::wallet {

boost::asio::awaitable<http::Reply> send(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> transfer(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> withdraw(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> fund_agent(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> refund(http::Request& request, const AppData& app);

}  // namespace vantelle_server::wallet
