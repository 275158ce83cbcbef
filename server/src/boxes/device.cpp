#include "boxes/device.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::boxes {

namespace asio = boost::asio;

namespace {

std::string uuid_v4() {
    std::uint8_t b[16];
    RAND_bytes(b, sizeof b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

asio::awaitable<http::Outcome<void>> native_access(const http::Request& request, const AppData& app) {
    auto st = co_await app.state->read();
    auto token = app.web_session_token ? app.web_session_token() : std::nullopt;
    if (token && (!wallet::seed_exists() || st->session_active)) co_return http::Outcome<void>{};
    co_return auth::require_auth(request, st->admin_tokens);
}

asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app) {
    if (auto ok = co_await native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id;
    {
        auto st = co_await app.state->write();
        if (!st->settings.boxes_device_id || st->settings.boxes_device_id->empty()) {
            st->settings.boxes_device_id = uuid_v4();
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
