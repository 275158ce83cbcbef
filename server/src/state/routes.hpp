// REST routes for settings, themes, the points-earned notice and the snapshot.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::settings {

boost::asio::awaitable<http::Response> get_settings(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Response> set_settings(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Response> acknowledge_points_earned_modal(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Response> list_themes(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Response> load_theme(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Response> save_custom_theme(http::Request& request, const AppData& app);

}  // namespace vantelle_server::settings

namespace vantelle_server::state {

// GET /api/state
boost::asio::awaitable<http::Response> get_state(http::Request& request, const AppData& app);

}  // namespace vantelle_server::state
