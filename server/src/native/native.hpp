// The routes only native mode has (notifications and the window state) and
// what the desktop host's environment gives the rest of the server.
#pragma once

#include <atomic>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "http/router.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::native {

// The window's focus as the server knows it; nothing changes it yet.
inline std::atomic<bool> WINDOW_FOCUSED{true};

// POST /api/native/notify, then GET /api/native/state.
void register_routes(http::Router& routes);

// GET /api/native/state.
boost::asio::awaitable<http::Reply> state(http::Request& request, const AppData& app);

// PATH as it was when first asked for ("" when unset or not UTF-8).
std::string path_env();

}  // namespace vantelle_server::native
