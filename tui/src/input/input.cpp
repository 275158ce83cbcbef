/*
 * Turns each key press into changes of the App state and into server calls. handle_input checks
 * layers in a fixed order: Control+C, the external login, the replace-wallet warning, the
 * passphrase gate with its onboarding and import steps, notices and other modals, an active text
 * field, then global keys, and last the focused panel. The gate path unlocks or creates the wallet
 * over HTTP, stores the returned admin token, then requests a wallets refresh and loads chat
 * models. The letters h, j, k and l become arrows only after text fields and editing forms have
 * had the key, so typing them still inserts letters. Mouse wheel events scroll the topmost
 * recorded region under the pointer.
 */
#include "input/input.hpp"

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle {

namespace asio = boost::asio;
using app::App;
using app::FocusPanel;
using app::View;
using app::WalletPanel;
using quorral_utils::tui::KeyCode;
using quorral_utils::tui::KeyEvent;
using quorral_utils::tui::KeyModifiers;
using Notification = quorral_utils::tui::notification::Notification;

namespace input {
namespace {

constexpr const char* kLog = "vantelle::input";

bool with_control(const KeyEvent& k) { return has(k.modifiers, KeyModifiers::Control); }
// Control+C quits from every screen: the help text promises it, and a terminal user expects it.
bool is_control_c(const KeyEvent& k) {
    // Both letter cases count, so the chord quits whether or not Shift is also held.
    return k.code == KeyCode::Char && (k.ch == 'c' || k.ch == 'C') && with_control(k);
}
// A printable character typed without Control (Control chords never become text).
bool is_text(const KeyEvent& k) { return k.code == KeyCode::Char && !with_control(k); }

// Backspace, Left, Right and characters on a secret field; true for a typed character.
template <class Field>
bool edit_secret(Field& f, const KeyEvent& k) {
    // Only a typed character returns true, so callers clear a shown error on typing but keep it
    // after Backspace or an arrow. Control chords return false without inserting anything.
    switch (k.code) {
        case KeyCode::Char:
            if (!is_text(k)) return false;
            f.insert_char(k.ch);
            return true;
        case KeyCode::Backspace: f.delete_char(); break;
        case KeyCode::Left: f.move_left(); break;
        case KeyCode::Right: f.move_right(); break;
        default: break;
    }
    return false;
}

// Gives an empty string when the member is missing or is not a string.
std::string text_member(const nlohmann::json& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The unlock prompt's Enter.
asio::awaitable<void> unlock(App& app) {
    auto& field = app.passphrase_input;
    // An empty passphrase is refused before any request.
    if (field.value.empty()) {
        app.gate_error = "Passphrase cannot be empty";
        co_return;
    }
    nlohmann::json body = {{"passphrase", std::string(field.value.view())}};
    // Unlocking is posted without a token, because the session has none yet.
    auto reply = co_await http::api_post(std::nullopt, "/api/wallet/unlock", std::move(body), 30);
    // The field is cleared as soon as the reply arrives, on success and on failure alike, so a
    // failed unlock needs the passphrase typed again.
    field.clear();
    std::string token;
    if (reply) token = text_member(*reply, "admin_token");
    // A success without a token leaves no usable session: report it as a failed unlock.
    if (reply && token.empty()) reply = std::unexpected(std::string("Invalid response: no admin token in the reply"));
    if (!reply) {
        app.gate_error = "Unlock failed: " + reply.error();
        co_return;
    }
    // The count only feeds the message; a missing member, or one that is not an unsigned number,
    // shows as 0.
    std::uint64_t count = 0;
    if (auto it = reply->find("wallets_unlocked"); it != reply->end() && it->is_number_unsigned())
        count = it->get<std::uint64_t>();
    // The token and the closed gate are set before the refresh and the model load, which both rely
    // on the new token.
    app.admin_token = token;
    app.passphrase_gate = false;
    app.gate_error.reset();
    std::string message = "Wallet unlocked (" + std::to_string(count) + " wallets)";
    QU_LOG_INFO(kLog, "{}", message);
    app.add_notification(Notification::success(std::move(message)));
    http::fire_refresh_wallets(co_await asio::this_coro::executor, app.admin_token);
    co_await load_chat_models(app);
}

asio::awaitable<void> choose_login_option(App& app, ResultSender& results) {
    // Menu rows: 0 creates a new wallet, 1 imports a seed, and any other row starts the external
    // login.
    switch (app.login_menu_selected) {
        case 0: {
            auto exists = co_await http::check_wallets_exist();
            // Create goes straight to onboarding only when the server reports no wallets. If
            // wallets exist, or the check fails, the replace-wallet warning comes first.
            if (exists && !*exists) {
                app.onboarding = true;
                app.onboarding_step = 1;
                app.force_new_wallet = false;
                app.login_menu_open = false;
                app.passphrase_input.clear();
                app.gate_error.reset();
            } else {
                app.replace_wallet_warning = true;
            }
            break;
        }
        case 1: open_seed_import_from_login(app); break;
        default:
            app.login_menu_open = false;
            start_external_login(app, co_await asio::this_coro::executor, results);
            break;
    }
}

// Passphrase prompt and login-options menu; true quits.
asio::awaitable<bool> gate_key(App& app, const KeyEvent& k, ResultSender& results) {
    // While the menu is open, Up and Down stay within its three rows, Tab or Esc closes it, and
    // Enter acts on the chosen row.
    if (app.login_menu_open) {
        switch (k.code) {
            case KeyCode::Up:
                if (app.login_menu_selected > 0) --app.login_menu_selected;
                break;
            case KeyCode::Down:
                if (app.login_menu_selected < 2) ++app.login_menu_selected;
                break;
            case KeyCode::Tab:
            case KeyCode::Esc:
                app.login_menu_open = false;
                app.gate_error.reset();
                break;
            case KeyCode::Enter: co_await choose_login_option(app, results); break;
            default: break;
        }
        co_return false;
    }
    // On the prompt, Down or Tab opens the login menu at row 0, Enter unlocks, Esc quits the app,
    // and other keys edit the passphrase.
    switch (k.code) {
        case KeyCode::Down:
        case KeyCode::Tab:
            app.login_menu_open = true;
            app.login_menu_selected = 0;
            break;
        case KeyCode::Enter: co_await unlock(app); break;
        case KeyCode::Esc: co_return true;
        default:
            if (edit_secret(app.passphrase_input, k)) app.gate_error.reset();
            break;
    }
    co_return false;
}

void replace_warning_key(App& app, const KeyEvent& k) {
    // Enter accepts the replacement: onboarding starts at step 1 with force_new_wallet set, and
    // create_wallet later passes that flag to try_init_seed. Esc goes back to the login menu.
    if (k.code == KeyCode::Enter) {
        app.onboarding = true;
        app.onboarding_step = 1;
        app.force_new_wallet = true;
        app.login_menu_open = false;
        app.replace_wallet_warning = false;
        app.passphrase_input.clear();
        app.gate_error.reset();
    } else if (k.code == KeyCode::Esc) {
        app.replace_wallet_warning = false;
        app.login_menu_open = true;
    }
}

// Addresses of 15 or more characters keep their first 8 and last 4 characters around "...", so a
// 42-character address becomes 15 characters.
std::string short_address(std::string_view a) {
    if (a.size() < 15) return std::string(a);
    return std::string(a.substr(0, 8)) + "..." + std::string(a.substr(a.size() - 4));
}

asio::awaitable<void> create_wallet(App& app) {
    auto& field = app.passphrase_input;
    // A rejected passphrase stays in the field so it can be corrected; only a submitted one is
    // cleared.
    if (auto bad = validate_new_passphrase(field.value.view())) {
        app.gate_error = *bad;
        co_return;
    }
    auto created = co_await http::try_init_seed(std::string(field.value.view()), app.force_new_wallet);
    field.clear();
    if (!created) {
        app.gate_error = "Failed to create wallet: " + created.error();
        co_return;
    }
    app.admin_token = created->admin_token;
    app.gate_error.reset();
    app.force_new_wallet = false;
    // Copies the phrase into revealed_mnemonic for step 2, then overwrites the reply's copy with
    // zero bytes.
    app.revealed_mnemonic.emplace().assign(created->mnemonic);
    std::fill(created->mnemonic.begin(), created->mnemonic.end(), '\0');
    // Step 2 shows the phrase; Enter there calls finish_onboarding.
    app.onboarding_step = 2;
    app.add_notification(Notification::success("Main wallet created: " + short_address(created->address)));
    QU_LOG_INFO(kLog, "Onboarding: seed phrase generated, main wallet created");
    http::fire_refresh_wallets(co_await asio::this_coro::executor, app.admin_token);
    co_await load_chat_models(app);
}

asio::awaitable<bool> onboarding_key(App& app, const KeyEvent& k, ResultSender& results) {
    // Steps: 0 chooses create, import or external login; 1 takes the new passphrase; 2 shows the
    // phrase; 3 and above are the seed import.
    switch (app.onboarding_step) {
        case 0: {
            if (k.code == KeyCode::Esc) co_return true;
            if (!is_text(k)) break;
            // Setting bit 0x20 folds ASCII capitals onto lower case, so 'C' and 'c' both match.
            const char32_t c = k.ch | 0x20;  // either case
            if (c == 'c') {
                app.onboarding_step = 1;
                app.force_new_wallet = false;
                app.passphrase_input.clear();
                app.gate_error.reset();
            } else if (c == 'i') {
                open_seed_import(app);
                app.onboarding_step = 3;
            } else if (c == 'e') {
                start_external_login(app, co_await asio::this_coro::executor, results);
            }
            break;
        }
        case 1:
            if (k.code == KeyCode::Enter) {
                co_await create_wallet(app);
            } else if (k.code == KeyCode::Esc) {
                app.passphrase_input.clear();
                app.gate_error.reset();
                // Esc on the forced path, which is reached through the replace warning, leaves
                // onboarding for the login menu; otherwise it returns to step 0.
                if (app.force_new_wallet) {
                    app.force_new_wallet = false;
                    app.onboarding = false;
                    app.login_menu_open = true;
                } else {
                    app.onboarding_step = 0;
                }
            } else if (edit_secret(app.passphrase_input, k)) {
                app.gate_error.reset();
            }
            break;
        case 2:
            // 'c' copies the phrase while one is held, and Control+c is excluded; Enter ends
            // onboarding.
            if (k.is_char('c') && !with_control(k) && app.revealed_mnemonic)
                app.copy_to_clipboard(app.revealed_mnemonic->view(), "seed phrase");
            else if (k.code == KeyCode::Enter)
                finish_onboarding(app);
            break;
        default: co_await seed_import_key(app, k); break;
    }
    co_return false;
}

// The plain text field the form row points at (wallet forms, settings form, theme editor).
app::TextInputState* focused_field(App& app) {
    // Returns the text field the selected row points at, or nullptr when that row is a select or a
    // button, in which case the editing helpers do nothing. On Send, row 0 gives the address, row
    // 2 the amount, and row 1, the token select, gives nullptr.
    auto& w = app.wallet_view;
    if (app.view == View::Wallet) {
        switch (w.panel) {
            case WalletPanel::NewAgentWallet: return w.agent_row == 0 ? &w.agent_label_input : nullptr;
            case WalletPanel::Send:
                return w.send_row == 0 ? &w.send_address_input : w.send_row == 2 ? &w.send_amount_input : nullptr;
            case WalletPanel::Refund: return w.refund_row == 2 ? &w.refund_amount_input : nullptr;
            case WalletPanel::BuyCredits: return w.buy_row == 1 ? &w.buy_amount_input : nullptr;
            default: return nullptr;
        }
    }
    if (app.view == View::Settings) {
        auto& s = app.settings_view;
        if (s.theme_editor_open) {
            auto r = app.theme_view.row;
            // Theme rows 1 to 14 map to fields 0 to 13; row 0 and rows past 14 have no text field.
            return r >= 1 && r <= 14 ? &app.theme_view.fields[r - 1] : nullptr;
        }
        switch (s.row) {
            case 1: return &s.rpc_url_input;
            case 2: return &s.erc20_gas_input;
            case 3: return &s.native_gas_input;
            default: return nullptr;
        }
    }
    return nullptr;
}

void cycle_focus(App& app, bool forward) {
    app.unfocus_all_inputs();
    // There are three panels: forward adds 1 and backward adds 2, both modulo 3. Landing on Center
    // selects the view's active input again.
    app.focus = static_cast<FocusPanel>((static_cast<int>(app.focus) + (forward ? 1 : 2)) % 3);
    if (app.focus == FocusPanel::Center) app.select_active_input();
}

// Keys while a text field is active: editing keys go to the field, Enter leaves it and moves to
// the next element of the view, Esc only leaves it, and Tab or BackTab switch panels.
void edit_key(App& app, const KeyEvent& k) {
    switch (k.code) {
        case KeyCode::Backspace: delete_char_in_focused(app); break;
        case KeyCode::Left: move_cursor_left(app); break;
        case KeyCode::Right: move_cursor_right(app); break;
        case KeyCode::Char:
            if (is_text(k)) insert_char_in_focused(app, k.ch);
            break;
        case KeyCode::Enter:
            app.unfocus_active_input();
            app.advance_view_focus();
            break;
        case KeyCode::Esc: app.unfocus_active_input(); break;
        case KeyCode::Tab: cycle_focus(app, true); break;
        case KeyCode::BackTab: cycle_focus(app, false); break;
        default: break;
    }
}

// True while the key label or the domain reserve name is being typed. Letters then skip vim
// mapping and global keys such as 'q', and reach the view's own form.
bool editing_bypass(const App& app) {
    return (app.view == View::ApiKeys && app.keys_view.generate_open && app.keys_view.label_input.editing) ||
           (app.view == View::Domains && app.domains_view.reserve_open && app.domains_view.reserve_input.editing);
}

// Esc with nothing above the view: the innermost open part of the view, else the notifications.
void escape(App& app) {
    // Each Esc closes one layer, checked from the innermost, and then stops; notifications are
    // cleared only when the view had nothing open.
    auto& k = app.keys_view;
    auto& d = app.domains_view;
    switch (app.view) {
        case View::Wallet:
            if (app.wallet_view.panel != WalletPanel::Overview) {
                app.wallet_view.panel = WalletPanel::Overview;
                app.unfocus_all_inputs();
                return;
            }
            break;
        case View::ApiKeys:
            if (k.new_key) {
                k.new_key.reset();
                return;
            }
            if (k.generate_open) {
                k.generate_open = false;
                k.label_input.value.clear();
                k.label_input.cursor = 0;
                return;
            }
            if (k.delete_confirm_open) {
                k.delete_confirm_open = false;
                return;
            }
            break;
        case View::Feeds:
            if (app.news_detail_open) {
                app.news_detail_open = false;
                return;
            }
            break;
        case View::Domains:
            if (d.assign_open) {
                d.assign_open = false;
                d.port_index = 0;
                return;
            }
            if (d.manage_open && d.release_confirm_open) {
                d.release_confirm_open = false;
                return;
            }
            if (d.manage_open) {
                d.manage_open = false;
                d.release_confirm_open = false;
                d.manage_row = 0;
                return;
            }
            if (d.reserve_open) {
                d.reset_reserve();
                return;
            }
            break;
        case View::Settings:
            if (app.settings_view.theme_editor_open) {
                app.settings_view.theme_editor_open = false;
                app.unfocus_all_inputs();
                app.select_active_input();
                return;
            }
            break;
        default: break;
    }
    if (!app.notifications.empty()) app.clear_all_notifications();
}

// Global keys; nullopt hands the key on to the focused panel.
std::optional<bool> global_key(App& app, const KeyEvent& k) {
    // Tab, BackTab and Esc are always taken here. Only the characters listed below are; any other
    // key goes on to the panel.
    switch (k.code) {
        case KeyCode::Tab: cycle_focus(app, true); return false;
        case KeyCode::BackTab: cycle_focus(app, false); return false;
        case KeyCode::Esc: escape(app); return false;
        case KeyCode::Char:
            // 'q' quits; 'Q' also sets stop_server_on_quit before quitting.
            if (k.ch == 'q') return true;
            if (k.ch == 'Q') {
                app.stop_server_on_quit = true;
                return true;
            }
            // The server lost its session (a restart): back to the unlock prompt.
            if (k.ch == 'u' && !app.state.session_active && !app.external_address) {
                app.passphrase_gate = true;
                return false;
            }
            if (k.ch == '`') {
                app.sidebar_collapsed = !app.sidebar_collapsed;
                // Toggling a panel changes the layout, so the app is marked dirty.
                app.dirty = true;
                return false;
            }
            if (k.ch == '~') {
                app.quick_panel_collapsed = !app.quick_panel_collapsed;
                app.dirty = true;
                return false;
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Mapped keys lose their character so views see plain arrows; every other key passes unchanged.
KeyEvent map_vim_letter(KeyEvent k) {
    if (k.code != KeyCode::Char) return k;
    switch (k.ch) {
        case 'h': k.code = KeyCode::Left; break;
        case 'j': k.code = KeyCode::Down; break;
        case 'k': k.code = KeyCode::Up; break;
        case 'l': k.code = KeyCode::Right; break;
        default: return k;
    }
    k.ch = 0;
    return k;
}

}  // namespace

// Counts characters by skipping UTF-8 continuation bytes, so "pässw0" counts as 6 characters
// though it takes 7 bytes. It needs at least 6 characters and one ASCII digit, and returns nullopt
// when accepted or the error text otherwise.
std::optional<std::string> validate_new_passphrase(std::string_view text) {
    std::size_t chars = 0;
    bool digit = false;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++chars;  // count scalar values, not bytes
        if (c >= '0' && c <= '9') digit = true;
    }
    if (chars >= 6 && digit) return std::nullopt;
    return std::string("Passphrase must be at least 6 characters and contain at least 1 number");
}

// Closes the gate and onboarding, drops the shown phrase, and opens the intro notice.
void finish_onboarding(App& app) {
    app.passphrase_gate = false;
    app.onboarding = false;
    app.revealed_mnemonic.reset();  // SecretText wipes on destruction
    app.intro_open = true;
}

// These helpers act on focused_field and do nothing when the selected row has no text field.
void insert_char_in_focused(App& app, char32_t c) {
    if (auto* f = focused_field(app)) f->insert_char(c);
}
void delete_char_in_focused(App& app) {
    if (auto* f = focused_field(app)) f->delete_char();
}
void move_cursor_left(App& app) {
    if (auto* f = focused_field(app)) f->move_left();
}
void move_cursor_right(App& app) {
    if (auto* f = focused_field(app)) f->move_right();
}

asio::awaitable<void> handle_sidebar_input(App& app, KeyEvent k) {
    // The selection wraps at both ends. Entry i starts at row 4i+1 and needs 3 rows visible: with
    // a viewport of 10, selection 3 starts at 13, so the offset becomes 13 + 3 - 10 = 6, then is
    // clamped to max_offset.
    const std::size_t n = kSidebarOrder.size();
    if (k.code == KeyCode::Down || k.code == KeyCode::Up) {
        app.sidebar_selected =
            k.code == KeyCode::Down ? (app.sidebar_selected + 1) % n : (app.sidebar_selected + n - 1) % n;
        auto& s = app.sidebar_scroll;
        const auto top = static_cast<std::uint16_t>(4 * app.sidebar_selected + 1);
        if (top < s.offset) s.offset = top;
        if (s.offset + s.viewport_height < top + 3) s.offset = static_cast<std::uint16_t>(top + 3 - s.viewport_height);
        s.offset = std::min(s.offset, s.max_offset());
        co_return;
    }
    if (k.code != KeyCode::Enter) co_return;
    const View next = kSidebarOrder[app.sidebar_selected % n];
    // Leaving Settings, API keys, Personas or Metrics clears their loaded flags so they load again
    // on the next visit. Leaving Settings also closes the theme editor.
    if (next != app.view) {
        switch (app.view) {
            case View::Settings:
                app.settings_view.loaded = false;
                app.settings_view.theme_editor_open = false;
                app.theme_view.loaded = false;
                break;
            case View::ApiKeys: app.keys_view.loaded = false; break;
            case View::Personas: app.personas_view.loaded = false; break;
            case View::Metrics: app.metrics_view.loaded = false; break;
            default: break;
        }
    }
    // Enter on the current view still clears input focus and runs load_view_entry again.
    app.view = next;
    app.unfocus_all_inputs();
    co_await load_view_entry(app);
}

// Left and Right cycle through the options and wrap, so Left from 0 goes to the last one. The
// scroll resets on every Left or Right, even with no options.
void handle_quick_panel_input(App& app, KeyEvent k) {
    auto& p = app.quick_panel;
    if (k.code != KeyCode::Left && k.code != KeyCode::Right) return;
    const std::size_t count = p.options.size();
    if (count > 0)
        p.selected = k.code == KeyCode::Left ? (p.selected == 0 ? count : p.selected) - 1 : (p.selected + 1) % count;
    app.quick_panel_scroll = {};
}

// Returns true when the app should quit. Each open layer takes the key and stops there, so modals
// block the panels below them.
asio::awaitable<bool> handle_input(App& app, KeyEvent key, ResultSender results, ActionSender actions) {
    if (is_control_c(key)) co_return true;
    if (app.external_login_open) {
        co_await external_login_key(app, key);
        co_return false;
    }
    if (app.replace_wallet_warning) {
        replace_warning_key(app, key);
        co_return false;
    }
    if (app.passphrase_gate) {
        if (app.onboarding) co_return co_await onboarding_key(app, key, results);
        if (app.import_modal_open) {
            co_await seed_import_key(app, key);
            co_return false;
        }
        co_return co_await gate_key(app, key, results);
    }
    // These notices share one handler and take every key while any of them is open.
    if (app.intro_open || app.disclaimer_open || app.points_modal_open || app.update_modal_open) {
        notice_key(app, key, results, co_await asio::this_coro::executor);
        co_return false;
    }
    if (app.seed_modal_open) {
        seed_modal_key(app, key);
        co_return false;
    }
    if (app.theme_picker_open) {
        co_await theme_picker_key(app, key);
        co_return false;
    }
    if (app.import_modal_open) {
        co_await seed_import_key(app, key);
        co_return false;
    }
    if (app.export_modal_open) {
        co_await seed_export_key(app, key);
        co_return false;
    }
    // An active text field takes the key before vim mapping, so h, j, k and l type as letters.
    if (app.text_field_active()) {
        edit_key(app, key);
        co_return false;
    }
    // Vim mapping and global keys are skipped while a view form is being typed into, so the key
    // goes straight to the panel.
    if (!editing_bypass(app)) {
        key = map_vim_letter(key);
        if (auto quit = global_key(app, key)) co_return *quit;
    }
    switch (app.focus) {
        case FocusPanel::Sidebar:
            // A collapsed panel ignores keys even when it has focus.
            if (!app.sidebar_collapsed) co_await handle_sidebar_input(app, key);
            break;
        case FocusPanel::Center: co_await handle_center_input(app, key, results, actions); break;
        case FocusPanel::QuickPanel:
            if (!app.quick_panel_collapsed) handle_quick_panel_input(app, key);
            break;
    }
    co_return false;
}

}  // namespace input

// Only wheel events act. Up moves one row and stops at 0; Down goes through scroll_down.
void handle_mouse_scroll(App& app, quorral_utils::tui::MouseEventKind kind, std::uint16_t column, std::uint16_t row) {
    using quorral_utils::tui::MouseEventKind;
    if (kind != MouseEventKind::ScrollDown && kind != MouseEventKind::ScrollUp) return;
    // The last region drawn wins: it lies above the ones before it.
    const app::ScrollRegion* hit = nullptr;
    // Regions are scanned in drawing order, and the last one that contains the pointer wins.
    for (const auto& r : app.scroll_regions)
        if (column >= r.x && column < r.x + r.width && row >= r.y && row < r.y + r.height) hit = &r;
    if (!hit) return;
    // A region whose target has no scroll state does nothing.
    auto* scroll = app.scroll_for_target(hit->target);
    if (!scroll) return;
    if (kind == MouseEventKind::ScrollDown)
        scroll->scroll_down(1);
    else if (scroll->offset > 0)
        --scroll->offset;
}

}  // namespace vantelle
