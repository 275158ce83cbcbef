// Theme editor keys: rows, editing a colour, the theme list and saving.
#include <nlohmann/json.hpp>

#include "input/views.hpp"
#include "net/http.hpp"
#include "records/read.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using quorral_utils::tui::KeyCode;
using Notification = quorral_utils::tui::notification::Notification;

namespace {

// kKeys and kLabels are index-matched to theme_view.fields: field i is sent under kKeys[i] and
// reported as kLabels[i]. The fields must therefore number no more than 14.
constexpr std::array<std::string_view, 14> kKeys{"background", "primary", "secondary", "success", "error",
                                                 "warning",    "muted",   "surface",   "accent",  "text",
                                                 "highlight",  "dim",     "mantle",    "crust"};
constexpr std::array<std::string_view, 14> kLabels{"Background", "Primary", "Secondary", "Success", "Error",
                                                   "Warning",    "Muted",   "Surface",   "Accent",  "Text",
                                                   "Highlight",  "Dim",     "Mantle",    "Crust"};

void keep_row_in_view(app::App& app) {
    auto& s = app.theme_view.scroll;
    const std::size_t r = app.theme_view.row;
    const std::uint32_t y = r <= 14 ? 2 + 3 * static_cast<std::uint32_t>(r) : 48;
    std::uint32_t offset = s.offset;
    if (y < offset) offset = y;
    // This uses the same scroll rule as the settings page: scroll up to the row's top, or down
    // until its bottom line fits.
    if (y + 3 > offset + s.viewport_height) offset = y + 3 > s.viewport_height ? y + 3 - s.viewport_height : 0;
    s.offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, s.max_offset()));
}

void select_row(app::App& app, std::size_t row) {
    // The row is set before scrolling and before selecting the input, so both of them use the new
    // row.
    app.theme_view.row = row;
    keep_row_in_view(app);
    app.select_active_input();
}

asio::awaitable<void> load_theme_list(app::App& app) {
    auto names = co_await try_load_theme(app.admin_token);
    // On failure the picker stays closed and the earlier theme names stay as they were.
    if (!names) {
        app.add_notification(Notification::error("Failed to load theme list"));
        co_return;
    }
    app.theme_names = std::move(*names);
    // The picker starts on the active theme's name if it is in the list, and on the first name
    // otherwise.
    app.theme_picker_selected = 0;
    for (std::size_t i = 0; i < app.theme_names.size(); ++i)
        if (app.theme_names[i] == app.state.settings.active_theme) {
            app.theme_picker_selected = i;
            break;
        }
    app.theme_picker_open = true;
    app.theme_picker_scroll = {};
}

asio::awaitable<void> save_theme(app::App& app) {
    auto& fields = app.theme_view.fields;
    std::string invalid;
    // Checking starts at index 1, and every bad field is collected before anything is reported.
    // For example, bad Primary and Dim fields give "Cannot save: empty or invalid fields: Primary,
    // Dim".
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (is_hex_colour(fields[i].value)) continue;
        if (!invalid.empty()) invalid += ", ";
        invalid += kLabels[i];
    }
    if (!invalid.empty()) {
        app.add_notification(Notification::error("Cannot save: empty or invalid fields: " + invalid));
        co_return;
    }
    nlohmann::json body = nlohmann::json::object();
    // Values are sent exactly as typed. Blanks and repeated "#" that is_hex_colour accepts are not
    // stripped.
    for (std::size_t i = 0; i < fields.size(); ++i) body[std::string(kKeys[i])] = fields[i].value;
    auto saved = co_await http::api_post_ok(app.admin_token, "/api/themes/save", std::move(body), 5);
    if (!saved) {
        QU_LOG_WARN("vantelle::input", "Failed to save theme: {}", saved.error());
        app.add_notification(Notification::error("Failed to save theme"));
        co_return;
    }
    app.add_notification(Notification::success("Theme saved to custom.json"));
    // Both loaded flags are cleared so that the editor and the settings page are read again.
    app.theme_view.loaded = false;
    app.settings_view.loaded = false;
    // The server has made custom the active theme; the heading and the picker follow now.
    co_await refresh_server_state(app);
}

}  // namespace

bool is_hex_colour(std::string_view text) {
    // Only ASCII blanks are trimmed. For example, " ##a1B2c3 " passes, while "#abc", "" and
    // "#12345g" fail.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

asio::awaitable<void> refresh_server_state(app::App& app) {
    auto reply = co_await http::api_get(app.admin_token, "/api/state", 5);
    if (!reply) {
        QU_LOG_WARN("vantelle::input", "Failed to refresh the state: {}", reply.error());
        co_return;
    }
    // The reply must read as a whole UiState. If any part fails to read, nothing is applied.
    auto snapshot = records::read_value<app::UiState>(*reply);
    if (!snapshot) {
        QU_LOG_WARN("vantelle::input", "Failed to read the state: {}", snapshot.error().display());
        co_return;
    }
    app.apply_server_state(std::move(*snapshot));
    // state_refreshed is set only after a snapshot has actually been applied.
    app.state_refreshed = true;
}

asio::awaitable<std::optional<std::vector<std::string>>> try_load_theme(const std::optional<std::string>& token) {
    auto reply = co_await http::api_get(token, "/api/themes", 5);
    if (!reply) {
        QU_LOG_WARN("vantelle::input", "Failed to load theme list: {}", reply.error());
        co_return std::nullopt;
    }
    std::vector<std::string> names;
    // A reply with no "themes" array gives an empty list, not none, so the picker opens empty.
    if (auto it = reply->find("themes"); it != reply->end() && it->is_array()) {
        for (const auto& n : *it) {
            // One non-string entry empties the whole list rather than just skipping that entry.
            if (!n.is_string()) co_return std::vector<std::string>{};
            // Only names of files inside the themes directory are offered (and so ever sent back).
            if (app::is_theme_file_name(n.get_ref<const std::string&>())) names.push_back(n.get<std::string>());
        }
    }
    co_return names;
}

asio::awaitable<void> handle_theme_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    const std::size_t row = app.theme_view.row;
    switch (key.code) {
        // Row 0 opens the theme list, rows 1 to 14 are the colour fields, and 15 saves. Down stops
        // at 15.
        case KeyCode::Down: select_row(app, std::min<std::size_t>(row + 1, 15)); break;
        case KeyCode::Up: select_row(app, row > 0 ? row - 1 : 0); break;
        case KeyCode::Esc:
            // Esc closes the editor but keeps the edits, because theme_view.loaded is left set.
            app.settings_view.theme_editor_open = false;
            app.unfocus_all_inputs();
            app.select_active_input();
            break;
        case KeyCode::Enter:
            if (row == 0)
                co_await load_theme_list(app);
            else if (row <= 14)
                app.focus_active_input();
            else
                co_await save_theme(app);
            break;
        default: break;
    }
}

}  // namespace vantelle::input
