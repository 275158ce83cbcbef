/*
 * Registers the two native-mode routes, answers the window-state query from the shared focus flag,
 * and caches the PATH environment value.
 */
#include "native/native.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "native/notify.hpp"
#include "quorral_utils/core/fs.hpp"

namespace vantelle_server::native {

void register_routes(http::Router& routes) {
    routes.add(http::Method::Post, "/api/native/notify", notify::handle);
    routes.add(http::Method::Get, "/api/native/state", state);
}

// minimized is only the inverse of the loaded focus flag, and platform is always "linux".
boost::asio::awaitable<http::Reply> state(http::Request&, const AppData&) {
    bool focused = WINDOW_FOCUSED.load();
    co_return http::Response::json(
        200, nlohmann::json{{"focused", focused}, {"minimized", !focused}, {"native", true}, {"platform", "linux"}});
}

std::string path_env() {
    // Computed once on the first call; later changes to PATH in this process are not seen.
    static const std::string PATH = [] {
        const char* v = std::getenv("PATH");
        return v && quorral_utils::fs::is_valid_utf8(v) ? std::string(v) : std::string();
    }();
    return PATH;
}

}  // namespace vantelle_server::native
