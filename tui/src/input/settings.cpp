// Settings view keys: rows, network choice, the seed pop-ups, save and log-out.
#include <charconv>

#include <nlohmann/json.hpp>

#include "app/networks.hpp"
#include "input/input.hpp"
#include "input/views.hpp"
#include "net/http.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using quorral_utils::tui::KeyCode;
using Notification = quorral_utils::tui::notification::Notification;

namespace {

// Moves the scroll offset as little as needed so that lines y to y+h-1 are visible, then clamps it
// to max_offset. A row above the view becomes the top line. A row below the view gets its bottom
// aligned with the viewport's bottom. For example, with offset 0, viewport 10, y 12 and h 3: 15 >
// 10, so the offset becomes 5. The sums are done in 32 bits so that y + h cannot wrap a uint16. A
// row taller than the viewport ends up with its bottom shown.
void keep_in_view(app::Scroll& s, std::uint16_t y, std::uint16_t h) {
    std::uint32_t offset = s.offset;
    if (y < offset) offset = y;
    if (std::uint32_t{y} + h > offset + s.viewport_height)
        offset = std::uint32_t{y} + h > s.viewport_height ? std::uint32_t{y} + h - s.viewport_height : 0;
    s.offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, s.max_offset()));
}

// Rows are kept in view with the heights the page was last drawn with.
void keep_row_in_view(app::App& app) {
    auto& sv = app.settings_view;
    // The layout is rebuilt from the current content width. sv.row must index layout.top and
    // layout.height; the key handler keeps it within 0..8.
    const auto layout = app::settings_layout(sv.content_width);
    keep_in_view(sv.scroll, layout.top[sv.row], layout.height[sv.row]);
}

// The row is stored before scrolling and before select_active_input, so both of them work from the
// new row.
void select_row(app::App& app, std::size_t row) {
    app.settings_view.row = row;
    keep_row_in_view(app);
    app.select_active_input();
}

void open_theme_editor(app::App& app) {
    app.settings_view.theme_editor_open = true;
    // Inputs are unfocused before the editor's input is selected, so no settings field keeps
    // typing focus behind the editor.
    app.unfocus_all_inputs();
    // Edits made earlier in the editor survive closing and reopening it.
    if (!app.theme_view.loaded) app.theme_view.load_from(app.state.settings.theme);
    app.select_active_input();
}

void open_seed_export(app::App& app) {
    // Without an active session nothing opens; only the error is shown.
    if (!app.state.session_active) {
        app.add_notification(Notification::error("Wallet must be unlocked to export seed phrase"));
        return;
    }
    app.export_modal_open = true;
    // The passphrase, error and scroll are reset on every open, so a reopened pop-up starts empty.
    app.confirm_passphrase_input.clear();
    app.export_error.reset();
    app.export_scroll = {};
}

// GET, change the four keys, POST the whole record. A GET whose answer cannot be read
// stops the save: posting a guessed record would replace every other setting.
asio::awaitable<bool> try_save_settings(const http::Token& token, std::string network, std::string rpc,
                                        std::optional<std::uint64_t> erc20, std::optional<std::uint64_t> native) {
    auto current = co_await http::api_get(token, "/api/settings", 5);
    if (!current) {
        QU_LOG_WARN("vantelle::input", "Failed to read settings: {}", current.error());
        co_return false;
    }
    // A reply that parses but is not an object (an array, for example) is also refused, since keys
    // could not be set on it.
    if (!current->is_object()) {
        QU_LOG_WARN("vantelle::input", "Failed to read settings: the answer is no object");
        co_return false;
    }
    nlohmann::json& s = *current;
    s["network"] = std::move(network);
    // An empty RPC text is sent as JSON null rather than as an empty string. A gas limit that is
    // none is also sent as null.
    s["custom_rpc_url"] = rpc.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::move(rpc));
    s["erc20_gas_limit"] = erc20 ? nlohmann::json(*erc20) : nlohmann::json(nullptr);
    s["native_gas_limit"] = native ? nlohmann::json(*native) : nlohmann::json(nullptr);
    auto saved = co_await http::api_post_ok(token, "/api/settings", std::move(s), 5);
    if (!saved) QU_LOG_WARN("vantelle::input", "Failed to write settings: {}", saved.error());
    // True only when the POST succeeded. A failed GET returns false before anything is posted.
    co_return saved.has_value();
}

asio::awaitable<void> save_settings(app::App& app) {
    auto& sv = app.settings_view;
    // Both gas limits are checked before any request is made, the ERC20 one first, so only the
    // first bad field is reported. An outer none means the text is bad; an inner none means the
    // field is empty, which means no limit.
    auto erc20 = parse_gas_limit(sv.erc20_gas_input.value);
    if (!erc20) {
        app.add_notification(Notification::error("ERC20 Gas Limit must be a positive integer"));
        co_return;
    }
    auto native = parse_gas_limit(sv.native_gas_input.value);
    if (!native) {
        app.add_notification(Notification::error("Native Gas Limit must be a positive integer"));
        co_return;
    }
    const std::size_t index = sv.network.selected;
    // A network index past the end of kNetworks falls back to "hyperevm" rather than failing the
    // save.
    std::string network(index < app::kNetworks.size() ? app::kNetworks[index].id : "hyperevm");
    bool ok = co_await try_save_settings(app.admin_token, std::move(network), sv.rpc_url_input.value, *erc20, *native);
    if (!ok) {
        app.add_notification(Notification::error("Failed to save settings"));
        co_return;
    }
    app.add_notification(Notification::success("Settings saved"));
    // Only a successful save marks the view saved and clears loaded; a failure leaves both as they
    // were.
    sv.mark_saved();
    sv.loaded = false;
}

asio::awaitable<void> do_logout(app::App& app) {
    (void)co_await http::api_post_empty_ok(app.admin_token, "/api/wallet/lock", 10);
    (void)co_await http::api_delete_ok(std::nullopt, "/api/native/webauth/restore", 10);
    app.admin_token.reset();
    app.external_address.reset();
    app.state.session_active = false;
    app.state.external_address.reset();
    app.state.wallets.clear();
    app.wallet_view.wallets.clear();
    app.wallet_view.panel = app::WalletPanel::Overview;

    auto exists = co_await http::check_wallets_exist();
    // If the check fails, that counts as no wallet. For example, an error reply sends the user to
    // onboarding at step 0, not to the passphrase gate alone.
    const bool has_wallet = exists && *exists;
    app.onboarding = !has_wallet;
    if (!has_wallet) app.onboarding_step = 0;
    app.passphrase_gate = true;
    app.login_menu_open = false;
    app.login_menu_selected = 0;
    app.force_new_wallet = false;
    app.passphrase_input.clear();
    app.gate_error.reset();
    // The settings row goes back to 0 and the view goes to the dashboard, so the next login does
    // not land on the log-out row.
    app.settings_view.row = 0;
    app.view = app::View::Dashboard;
    app.add_notification(Notification::success("Logged out"));
}

}  // namespace

// The result has three outcomes. "" gives an engaged empty optional (no limit). "+250000" gives
// 250000. "0", "+", "-5", " 5" and "18446744073709551616" each give none: zero is refused, a sign
// alone has no digits, and from_chars reports the last value as out of range. The digit loop
// rejects every character that is not a decimal digit, after the one optional "+" has been
// removed.
std::optional<std::optional<std::uint64_t>> parse_gas_limit(std::string_view text) {
    if (text.empty()) return std::optional<std::uint64_t>{};
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || v == 0) return std::nullopt;
    return std::optional<std::uint64_t>{v};
}

asio::awaitable<void> handle_settings_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    auto& sv = app.settings_view;
    const std::size_t row = sv.row;
    switch (key.code) {
        // Rows run from 0 to 8. Down stops at 8 and Up stops at 0; neither wraps.
        case KeyCode::Down: select_row(app, std::min<std::size_t>(row + 1, 8)); break;
        case KeyCode::Up: select_row(app, row > 0 ? row - 1 : 0); break;
        case KeyCode::Right:
            if (row == 4) {
                // Right wraps around. With three networks, 2 goes to 0. The RPC placeholder is
                // resynced to follow the chosen network.
                sv.network.selected = (sv.network.selected + 1) % app::kNetworks.size();
                sv.sync_rpc_placeholder();
            } else if (row == 6) {
                select_row(app, 7);
            }
            break;
        case KeyCode::Left:
            if (row == 4) {
                const std::size_t i = sv.network.selected;
                // Left wraps from 0 to the last entry. An index already past the end also lands on
                // the last entry. With three networks: 0 gives 2, 5 gives 2, and 2 gives 1.
                sv.network.selected = (i == 0 || i > app::kNetworks.size() ? app::kNetworks.size() : i) - 1;
                sv.sync_rpc_placeholder();
            } else if (row == 7) {
                select_row(app, 6);
            }
            break;
        case KeyCode::Enter:
            // Row 0 logs out, rows 1 to 3 are text fields, 5 opens the theme editor, 6 and 7 are
            // the seed import and export, and 8 saves. Enter on row 4, the network choice, does
            // nothing.
            switch (row) {
                case 0: co_await do_logout(app); break;
                case 1:
                case 2:
                case 3: app.focus_active_input(); break;
                case 5: open_theme_editor(app); break;
                case 6:
                    open_seed_import(app);
                    // The modal flag and its scroll are set after open_seed_import returns, so the
                    // pop-up always opens at the top.
                    app.import_modal_open = true;
                    app.import_scroll = {};
                    break;
                case 7: open_seed_export(app); break;
                case 8: co_await save_settings(app); break;
                default: break;
            }
            break;
        default: break;
    }
}

}  // namespace vantelle::input
