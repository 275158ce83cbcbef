#include "system/caps.hpp"

#include "system/lifecycle.hpp"

namespace vantelle_server::caps {

boost::asio::awaitable<http::Response> handle(http::Request&, const AppData&) {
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
