// The box device identity route and the access rule of the native box routes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::boxes {

// A web session with no seed file, or with an open wallet session, passes;
// otherwise the admin token decides (its 401 is returned unchanged).
boost::asio::awaitable<http::Outcome<void>> native_access(const http::Request& request, const AppData& app);

// GET /api/native/boxes/device
boost::asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app);

}  // namespace vantelle_server::boxes
