/*
 * Answers the capabilities route with a fixed JSON body naming the app, build, version, feature
 * list, native flag and platform; the request and state go unread.
 */
#include "system/caps.hpp"

#include <nlohmann/json.hpp>

#include "app/version.hpp"

namespace vantelle_server::caps {

boost::asio::awaitable<http::Reply> handle(http::Request&, const AppData&) {
    nlohmann::json body = {
        {"app", "vantelle"},
        {"build", BUILD_ID},
        {"features", {"local_wallet", "mining", "system_notifications", "local_vm"}},
        {"native", true},
        {"platform", "linux"},
        {"version", VERSION},
    };
    co_return http::Response::json(200, body);
}

}  // namespace vantelle_server::caps
