#include "state/routes.hpp"

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "system/auth.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"
#include "state/theme.hpp"

namespace vantelle_server::settings {

namespace asio = boost::asio;
using http::Request;
using http::Response;
constexpr const char* LOG = "vantelle_server::settings";

namespace {

Response ok() { return Response::json(200, nlohmann::json{{"status", "ok"}}); }

Response ok_with_theme(const state::Theme& theme) {
    return Response::json(200, nlohmann::json{{"status", "ok"}, {"theme", quorral_utils::json::to_sorted(theme)}});
}

// Writes a snapshot taken under the lock (now released); a failure is logged
// with `log_text` and becomes the 500.
http::Outcome<void> save_or_500(const state::PendingSave& pending, std::string_view log_text) {
    auto saved = pending.write();
    if (saved) return {};
    std::string shown = saved.error().display();
    QU_LOG_ERROR(LOG, "{}: {}", log_text, shown);
    return http::failure(500, "failed to save: " + shown);
}

}  // namespace

asio::awaitable<http::Reply> get_settings(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto guard = co_await app.state->read();
    co_return Response::json_text(200, quorral_utils::json::to_string(guard->settings));
}

asio::awaitable<http::Reply> set_settings(Request& request, const AppData& app) {
    auto text = http::json_body_text(request);
    if (!text) co_return http::failure(std::move(text.error()));
    auto update = state::read_settings_update(*text);
    if (!update) co_return http::failure(http::json_deserialize_error(update.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto guard = co_await app.state->write();
    if (auto applied = guard->apply_settings_update(*update); !applied)
        co_return http::failure(400, std::string(applied.error().message_or_placeholder()));
    auto pending = guard->prepare_save();
    guard.unlock();
    if (auto saved = save_or_500(pending, "Failed to save state"); !saved)
        co_return http::failure(std::move(saved.error()));
    co_return ok();
}

asio::awaitable<http::Reply> acknowledge_points_earned_modal(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto guard = co_await app.state->write();
    guard->has_seen_points_earned_modal = true;
    auto pending = guard->prepare_save();
    guard.unlock();
    if (auto saved = save_or_500(pending, "Failed to save state after acknowledging points modal"); !saved)
        co_return http::failure(std::move(saved.error()));
    co_return ok();
}

asio::awaitable<http::Reply> list_themes(Request& request, const AppData& app) {
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto names = state::list_theme_files();
    if (!names) co_return http::failure(500, "failed to list themes: " + names.error().display());
    std::string active;
    {
        auto guard = co_await app.state->read();
        active = guard->settings.active_theme;
    }
    co_return Response::json(200, nlohmann::json{{"active", active}, {"themes", *names}});
}

asio::awaitable<http::Reply> load_theme(Request& request, const AppData& app) {
    auto body = http::json_body<nlohmann::json>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    if (!body->is_object() || !body->contains("name") || !(*body)["name"].is_string())
        co_return http::failure(400, "missing 'name' field");
    std::string name = (*body)["name"].get<std::string>();
    auto theme = state::load_theme_from_file(name);
    if (!theme) co_return http::failure(400, "failed to load theme '" + name + "': " + theme.error().display());
    auto guard = co_await app.state->write();
    guard->settings.theme = *theme;
    guard->settings.active_theme = name;
    auto pending = guard->prepare_save();
    guard.unlock();
    if (auto saved = save_or_500(pending, "Failed to save state after loading theme"); !saved)
        co_return http::failure(std::move(saved.error()));
    co_return ok_with_theme(*theme);
}

asio::awaitable<http::Reply> save_custom_theme(Request& request, const AppData& app) {
    auto theme = http::json_body<state::Theme>(request);
    if (!theme) co_return http::failure(std::move(theme.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto invalid = theme->invalid_fields();
    if (!invalid.empty()) {
        std::string joined;
        for (auto name : invalid) joined += (joined.empty() ? "" : ", ") + std::string(name);
        co_return http::failure(400, "invalid color values for: " + joined);
    }
    if (auto written = state::save_theme_to_file("custom", *theme); !written)
        co_return http::failure(500, "failed to save theme: " + written.error().display());
    auto guard = co_await app.state->write();
    guard->settings.theme = *theme;
    guard->settings.active_theme = "custom";
    auto pending = guard->prepare_save();
    guard.unlock();
    if (auto saved = save_or_500(pending, "Failed to save state after saving theme"); !saved)
        co_return http::failure(std::move(saved.error()));
    co_return ok_with_theme(*theme);
}

}  // namespace vantelle_server::settings

namespace vantelle_server::state {

boost::asio::awaitable<http::Reply> get_state(http::Request& request, const AppData& app) {
    auto guard = co_await app.state->read();
    if (auto ok = auth::require_auth(request, guard->admin_tokens); !ok) co_return http::failure(std::move(ok.error()));
    co_return http::Response::json_text(200, ui_state_to_string(guard->to_ui_state()));
}

}  // namespace vantelle_server::state
