#include "boxes/device.hpp"

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server::boxes {

namespace asio = boost::asio;

asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app) {
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id;
    {
        auto st = co_await app.state->write();
        if (!st->settings.boxes_device_id || st->settings.boxes_device_id->empty()) {
            st->settings.boxes_device_id = quorral_utils::crypto::uuid_v4();
            (void)st->save();  // the id lives on in memory until a save succeeds
        }
        id = *st->settings.boxes_device_id;
    }
    nlohmann::json out = nlohmann::json::object();
    out["arch"] = "x86_64";
    out["device_id"] = id;
    out["name"] = "vantelle-linux";
    out["platform"] = "linux";
    co_return http::Response::json(200, out);
}

}  // namespace vantelle_server::boxes
