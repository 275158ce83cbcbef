// The two route tables and the REST middleware.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_data.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"

namespace vantelle_server {

// Registers the REST routes of every mode, in their fixed order.
void configure_routes(http::Router& routes);

// Touches the activity clock for every REST request and keeps replies out of caches.
struct NoCacheMiddleware {
    static boost::asio::awaitable<http::Response> handle(http::Request& request, const http::Router& routes,
                                                         const AppData& app);
};

// The request handling of each listener: loopback checks, routing, middleware.
// `dist_dir`: the web bundles native mode serves, when given and not empty.
http::Dispatch rest_app(std::shared_ptr<const AppData> app, std::optional<std::string> dist_dir = {});
http::Dispatch websocket_app(std::shared_ptr<const AppData> app);

}  // namespace vantelle_server
