// Keys of the seed import and export forms, the theme picker, the notices and the external-login screen.
#include <nlohmann/json.hpp>

#include "input/input.hpp"
#include "input/views.hpp"
#include "net/http.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/tui/browser.hpp"
#include "records/models.hpp"
#include "records/news.hpp"
#include "records/read.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using app::App;
using quorral_utils::tui::KeyCode;
using quorral_utils::tui::KeyEvent;
using quorral_utils::tui::KeyModifiers;
using Notification = quorral_utils::tui::notification::Notification;

namespace {

// Handles keys for the screens drawn above the main frame, plus the loaders a view runs when it is
// opened. Flags on App decide which screen is open, and each handler changes only the fields of
// its own screen. The seed import handler serves both the import modal and the onboarding step,
// and tells them apart by the passphrase_gate, onboarding and import_modal_open flags. Secret text
// is zero-filled or cleared as soon as it has been used. Requests go through the http helpers with
// app.admin_token and a timeout.
constexpr const char* kLog = "vantelle::input";

// Control chords are left out so that Ctrl+letter is never typed into a field.
bool is_text(const KeyEvent& k) { return k.code == KeyCode::Char && !has(k.modifiers, KeyModifiers::Control); }
// Only lowercase c counts, whatever the modifiers.
bool is_plain_c(const KeyEvent& k) { return k.code == KeyCode::Char && k.ch == 'c'; }

// Strings shorter than 15 characters come back unchanged. Longer ones keep the first 8 and last 4
// characters, so a 42-character address becomes 15.
std::string short_address(std::string_view a) {
    if (a.size() < 15) return std::string(a);
    return std::string(a.substr(0, 8)) + "..." + std::string(a.substr(a.size() - 4));
}

// Gives an empty string when the key is missing, is not a string, or v is not an object, since
// nlohmann's find returns end() for non-objects.
std::string text_member(const nlohmann::json& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Overwrites every character with zero but keeps the length, so the secret is gone before the
// string is freed.
void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// Seed phrases and passphrases leave memory as soon as the form closes.
void wipe_import_fields(App& app) {
    app.seed_phrase_input.clear();
    app.new_passphrase_input.clear();
}

// Scrolls as little as possible so that rows from top up to end are visible, then clamps to
// max_offset. With offset 10, height 4, top 3 and end 8, offset goes to 3, then to 4 because 3 + 4
// < 8.
void bring_into_view(app::Scroll& s, std::uint16_t top, std::uint16_t end) {
    s.offset = std::min(s.offset, top);
    if (s.offset + s.viewport_height < end) s.offset = static_cast<std::uint16_t>(end - s.viewport_height);
    s.offset = std::min(s.offset, s.max_offset());
}

// Row 0, the phrase, brings rows 3 to 8 of the form into view; any other row brings rows 8 to 11.
void focus_import_field(App& app, std::size_t row) {
    app.import_row = row;
    if (row == 0)
        bring_into_view(app.import_scroll, 3, 8);
    else
        bring_into_view(app.import_scroll, 8, 11);
}

// Edit keys shared by the modal and the onboarding step; true when the key was taken.
bool seed_import_edit_keys(App& app, const KeyEvent& k) {
    // Any import_row other than 0 edits the passphrase.
    auto& field = app.import_row == 0 ? app.seed_phrase_input : app.new_passphrase_input;
    switch (k.code) {
        case KeyCode::Char:
            if (!is_text(k)) return false;
            field.insert_char(k.ch);
            // Typing clears the error line; Backspace and cursor moves leave it.
            app.import_error.reset();
            return true;
        case KeyCode::Backspace: field.delete_char(); return true;
        case KeyCode::Left: field.move_left(); return true;
        case KeyCode::Right: field.move_right(); return true;
        // Up and Down are always taken, even on the passphrase row where they do nothing, so they
        // never fall through to Enter or Esc handling.
        case KeyCode::Up:
            if (app.import_row == 0) field.move_up();
            return true;
        case KeyCode::Down:
            if (app.import_row == 0) field.move_down();
            return true;
        case KeyCode::Tab: focus_import_field(app, app.import_row == 0 ? 1 : 0); return true;
        default: return false;
    }
}

// POST /api/wallet/import-seed; the success message, or none with the form's error line set.
asio::awaitable<std::optional<std::string>> do_import_seed(App& app) {
    // These local copies are zero-filled at the end on every path, because nothing returns before
    // the wipe.
    std::string seed(app.seed_phrase_input.value.view());
    std::string passphrase(app.new_passphrase_input.value.view());
    std::optional<std::string> result;
    if (seed.empty()) {
        app.import_error = "Seed phrase is required";
    } else if (auto bad = validate_new_passphrase(passphrase)) {
        app.import_error = *bad;
    } else {
        nlohmann::json body = {{"mnemonic", seed}, {"passphrase", passphrase}};
        // The import is sent without an admin token and with a 30 timeout, much longer than the
        // other requests here.
        auto reply = co_await http::api_post(std::nullopt, "/api/wallet/import-seed", std::move(body), 30);
        std::string token;
        if (reply) token = text_member(*reply, "admin_token");
        // An answer without a token gives no session to work with: a failure, not a success.
        if (reply && token.empty())
            reply = std::unexpected(std::string("Invalid response: no admin token in the reply"));
        if (!reply) {
            app.import_error = "Seed phrase import failed: " + reply.error();
        } else {
            app.admin_token = token;
            app.import_error.reset();
            auto address = short_address(text_member(*reply, "address"));
            // The wallet refresh is fired without waiting for it, while the models list is awaited
            // before the success message is built.
            http::fire_refresh_wallets(co_await asio::this_coro::executor, app.admin_token);
            co_await load_chat_models(app);
            result = "Seed imported, main wallet: " + address;
        }
    }
    wipe(seed);
    wipe(passphrase);
    co_return result;
}

}  // namespace

void open_seed_import(App& app) {
    wipe_import_fields(app);
    app.import_row = 0;
    app.import_error.reset();
}

void open_seed_import_from_login(App& app) {
    app.login_menu_open = false;
    app.import_modal_open = true;
    open_seed_import(app);
    app.import_scroll = {};
}

// Edit keys are handled first, so only Esc and Enter reach the rest.
asio::awaitable<void> seed_import_key(App& app, KeyEvent k) {
    if (seed_import_edit_keys(app, k)) co_return;
    // True when the form is the onboarding step behind the passphrase gate rather than the import
    // modal.
    const bool onboarding_step = app.passphrase_gate && app.onboarding && !app.import_modal_open;
    if (k.code == KeyCode::Esc) {
        app.import_error.reset();
        wipe_import_fields(app);
        // Esc in onboarding goes back to step 0 instead of closing a modal.
        if (onboarding_step)
            app.onboarding_step = 0;
        else
            app.import_modal_open = false;
        co_return;
    }
    if (k.code != KeyCode::Enter) co_return;
    // During onboarding, Enter on the phrase row moves to the passphrase row instead of
    // submitting.
    if (onboarding_step && app.import_row == 0) {
        focus_import_field(app, 1);
        co_return;
    }
    auto message = co_await do_import_seed(app);
    // On failure the fields stay filled and the error line is set, so the user can correct them.
    if (!message) co_return;
    wipe_import_fields(app);
    if (onboarding_step) {
        finish_onboarding(app);
    } else {
        app.import_modal_open = false;
        // A successful import from the login menu also lifts the passphrase gate and ends
        // onboarding.
        if (app.passphrase_gate) {
            app.passphrase_gate = false;
            app.onboarding = false;
            app.login_menu_open = false;
        }
    }
    app.add_notification(Notification::success(std::move(*message)));
}

asio::awaitable<void> seed_export_key(App& app, KeyEvent k) {
    auto& field = app.confirm_passphrase_input;
    switch (k.code) {
        case KeyCode::Char:
            if (!is_text(k)) break;
            field.insert_char(k.ch);
            app.export_error.reset();
            break;
        case KeyCode::Backspace: field.delete_char(); break;
        case KeyCode::Left: field.move_left(); break;
        case KeyCode::Right: field.move_right(); break;
        case KeyCode::Esc:
            app.export_modal_open = false;
            app.export_error.reset();
            field.clear();
            break;
        case KeyCode::Enter: {
            if (field.value.empty()) {
                app.export_error = "Passphrase is required";
                break;
            }
            nlohmann::json body = {{"passphrase", std::string(field.value.view())}};
            auto reply = co_await http::api_post(app.admin_token, "/api/wallet/export-seed", std::move(body), 10);
            // The passphrase field is cleared right after the request, whatever the outcome.
            field.clear();
            std::string mnemonic = reply ? text_member(*reply, "mnemonic") : std::string();
            // A network error, a bad passphrase and a reply without a mnemonic all show the same
            // wrong-passphrase line.
            if (mnemonic.empty()) {
                app.export_error = "Wrong passphrase, please try again";
                break;
            }
            app.export_modal_open = false;
            app.export_error.reset();
            // The phrase is copied into revealed_mnemonic and the local string is zero-filled.
            // seed_modal_key resets the copy when the modal closes.
            app.revealed_mnemonic.emplace().assign(mnemonic);
            wipe(mnemonic);
            app.seed_modal_open = true;
            app.seed_modal_scroll = {};
            break;
        }
        default: break;
    }
}

asio::awaitable<void> theme_picker_key(App& app, KeyEvent k) {
    auto& s = app.theme_picker_scroll;
    // Scrolls just enough to show row r. With offset 0, height 5 and row 6, offset becomes 2.
    auto keep = [&](std::size_t r) {
        auto row = static_cast<std::uint16_t>(r);
        if (row < s.offset) s.offset = row;
        if (s.offset + s.viewport_height < row + 1) s.offset = static_cast<std::uint16_t>(row + 1 - s.viewport_height);
        s.offset = std::min(s.offset, s.max_offset());
    };
    switch (k.code) {
        case KeyCode::Up:
            if (app.theme_picker_selected > 0) keep(--app.theme_picker_selected);
            break;
        case KeyCode::Down:
            if (app.theme_picker_selected + 1 < app.theme_names.size()) keep(++app.theme_picker_selected);
            break;
        case KeyCode::Esc: app.theme_picker_open = false; break;
        case KeyCode::Enter: {
            if (app.theme_picker_selected >= app.theme_names.size()) break;
            std::string name = app.theme_names[app.theme_picker_selected];
            nlohmann::json body = {{"name", name}};
            auto reply = co_await http::api_post(app.admin_token, "/api/themes/load", std::move(body), 5);
            if (!reply) {
                app.add_notification(Notification::error("Failed to load theme '" + name + "'"));
                break;
            }
            quorral_utils::tui::theme::ThemeConfig config;
            // A missing or unreadable theme leaves a default ThemeConfig, which is still loaded
            // and reported as success.
            if (auto it = reply->find("theme"); it != reply->end())
                if (auto read = records::read_value<quorral_utils::tui::theme::ThemeConfig>(*it)) config = *read;
            app.theme_picker_open = false;
            app.theme_view.load_from(config);
            // Clearing loaded makes load_view_entry rebuild the settings view from server state
            // the next time it is opened.
            app.settings_view.loaded = false;
            app.add_notification(Notification::success("Theme '" + name + "' loaded"));
            co_await refresh_server_state(app);
            break;
        }
        default: break;
    }
}

// Only the first open notice in the chain gets the key. Closing the intro opens the disclaimer.
void notice_key(App& app, KeyEvent k, ResultSender& results, asio::any_io_executor ex) {
    const bool close = k.code == KeyCode::Enter || k.code == KeyCode::Esc;
    if (app.intro_open) {
        if (close) {
            app.intro_open = false;
            app.disclaimer_open = true;
        }
    } else if (app.disclaimer_open) {
        if (close) app.disclaimer_open = false;
    } else if (app.points_modal_open) {
        if (close) {
            app.points_modal_open = false;
            // The points acknowledgement is sent in the background after the modal closes.
            tasks::acknowledge_points(ex, app.admin_token);
        }
    } else if (app.update_modal_open) {
        switch (k.code) {
            // Enter asks for the update but leaves the modal open.
            case KeyCode::Enter: results.send(bg::UpdateRequested{}); break;
            case KeyCode::Up:
                if (app.update_scroll.offset > 0) --app.update_scroll.offset;
                app.dirty = true;
                break;
            case KeyCode::Down:
                app.update_scroll.scroll_down(1);
                app.dirty = true;
                break;
            case KeyCode::Esc: app.update_modal_open = false; break;
            default: break;
        }
    }
}

void seed_modal_key(App& app, KeyEvent k) {
    if (is_plain_c(k)) {
        if (app.revealed_mnemonic) app.copy_to_clipboard(app.revealed_mnemonic->view(), "seed phrase");
    } else if (k.code == KeyCode::Enter || k.code == KeyCode::Esc) {
        app.seed_modal_open = false;
        app.revealed_mnemonic.reset();
    }
}

asio::awaitable<void> external_login_key(App& app, KeyEvent k) {
    switch (k.code) {
        case KeyCode::Enter:
            // With no link yet, Enter does nothing.
            if (app.login_url.empty()) break;
            // The link comes from the backend: only web links reach the browser.
            if (!quorral_utils::tui::browser::is_web_url(app.login_url)) {
                std::string text = "Failed to open URL: not an http or https link";
                QU_LOG_ERROR(kLog, "{}", text);
                app.add_notification(Notification::error(std::move(text)));
                break;
            }
            if (auto opened = quorral_utils::tui::browser::open_url(app.login_url); !opened) {
                std::string text = "Failed to open URL: " + opened.error().display();
                QU_LOG_ERROR(kLog, "{}", text);
                app.add_notification(Notification::error(std::move(text)));
            }
            break;
        case KeyCode::Char:
            if (k.ch == 'c' && !app.login_url.empty()) app.copy_to_clipboard(app.login_url, "login link");
            break;
        case KeyCode::Up:
            if (app.gate_scroll.offset > 0) --app.gate_scroll.offset;
            app.dirty = true;
            break;
        case KeyCode::Down:
            app.gate_scroll.scroll_down(1);
            app.dirty = true;
            break;
        // Esc abandons the login: it bumps the shared login_generation counter and clears the
        // error, nonce and link.
        case KeyCode::Esc:
            app.login_generation->fetch_add(1);
            app.external_login_open = false;
            app.login_error.reset();
            app.login_nonce.clear();
            app.login_url.clear();
            break;
        default: break;
    }
    co_return;
}

// Models are fetched only while the list is empty. A failed or empty reply keeps the old list but
// still sets loaded, so opening the view does not retry. The selection is clamped to the new list.
asio::awaitable<void> load_chat_models(App& app) {
    auto& v = app.inference_view;
    if (!v.models.empty()) {
        v.loaded = true;
        co_return;
    }
    auto reply = co_await http::api_get(app.admin_token, "/api/models", 5);
    if (!reply) {
        QU_LOG_WARN(kLog, "Failed to load models: {}", reply.error());
        app.add_notification(Notification::error("Failed to load models: " + reply.error()));
    } else if (auto data = reply->find("data"); data != reply->end() && data->is_array()) {
        std::vector<app::ModelInfo> models;
        for (const auto& e : *data)
            if (auto m = app::read_model_info(e)) models.push_back(std::move(*m));
        if (!models.empty()) v.models = std::move(models);
        if (!v.models.empty() && v.selected >= v.models.size()) v.selected = v.models.size() - 1;
    }
    v.loaded = true;
}

// Each view loads at most once, until its loaded flag is cleared. Settings and metrics are filled
// from the cached server state, with no request.
asio::awaitable<void> load_view_entry(App& app) {
    switch (app.view) {
        case app::View::Settings:
            if (!app.settings_view.loaded) {
                app.settings_view.load_from(app.state.settings);
                app.settings_view.loaded = true;
            }
            break;
        case app::View::Metrics:
            if (!app.metrics_view.loaded) {
                app.metrics_view.load_from(app.state.settings.metrics_window, app.state.settings.metrics_chart_preset);
                app.metrics_view.loaded = true;
            }
            break;
        case app::View::Models:
            if (!app.inference_view.loaded) co_await load_chat_models(app);
            break;
        case app::View::ApiKeys: {
            auto& k = app.keys_view;
            if (k.loaded) break;
            // A failed list load is dropped silently: the old list stays.
            if (auto reply = co_await http::api_get(app.admin_token, "/api/keys", 5)) k.keys = parse_key_list(*reply);
            k.loaded = true;
            break;
        }
        case app::View::Personas: {
            auto& v = app.personas_view;
            if (v.loaded) break;
            auto reply = co_await http::api_get(app.admin_token, "/api/personas", 5);
            if (reply) {
                v.personas = app::personas_from_reply(*reply);
                // With 2 personas and selected at 4, the selection moves to 1.
                if (!v.personas.empty() && v.selected >= v.personas.size()) v.selected = v.personas.size() - 1;
            } else {
                QU_LOG_WARN(kLog, "Failed to load personas: {}", reply.error());
            }
            // loaded is set even when the GET fails, so the view stays empty until something
            // clears the flag.
            v.loaded = true;
            break;
        }
        default: break;
    }
}

}  // namespace vantelle::input
