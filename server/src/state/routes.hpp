// REST routes for settings, themes, the points-earned notice and the snapshot.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::settings {

boost::asio::awaitable<http::Reply> get_settings(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> set_settings(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> acknowledge_points_earned_modal(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> list_themes(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> load_theme(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> save_custom_theme(http::Request& request, const AppData& app);

}  // namespace vantelle_server::settings

namespace vantelle_server::state {

// GET /api/state
boost::asio::awaitable<http::Reply> get_state(http::Request& request, const AppData& app);

}  // namespace vantelle_server::state
