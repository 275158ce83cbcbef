// GET /api/native/caps: what this server is; a second server starting on the
// same runtime directory asks it whether the first one is alive.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::caps {

inline constexpr std::string_view BUILD_ID = "004b3fc-1790713637";

boost::asio::awaitable<http::Reply> handle(http::Request& request, const AppData& app);

}  // namespace vantelle_server::caps
