// The box device identity route.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::boxes {

// GET /api/native/boxes/device
boost::asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app);

}  // namespace vantelle_server::boxes
