/*
 * Holds the client's view state in App: it merges server snapshots, maps numeric scroll targets to
 * scroll positions, and tracks which form control is focused or being edited. apply_server_state
 * compares the snapshot with the last one first, and only on a difference marks the model dirty,
 * clamps selections and adopts settings. The form helpers all go through active_control, which
 * turns the current view, panel and row into at most one text or choice control. is_on_text_field,
 * is_on_submit and active_control share one row numbering per panel, so a change to a form's rows
 * must touch all three.
 */
#include "app/app.hpp"

#include <ctime>

#include "quorral_utils/core/time.hpp"
#include "quorral_utils/tui/clipboard.hpp"

namespace vantelle::app {

namespace {
// Indexed by the numeric value of View, so this order must follow the enum's order.
constexpr std::array<std::string_view, kViewCount> kViewNames{"Dashboard", "Wallet",   "Models",  "API Keys", "Feeds",
                                                              "Domains",   "Personas", "Metrics", "Settings"};

// tm_gmtoff is seconds east of UTC, e.g. 3600 at UTC+1 and -18000 at UTC-5; when localtime_r fails
// the offset falls back to 0, as if local time were UTC.
std::int64_t local_utc_offset(std::uint64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

// Clears both marks, so the control neither shows as selected nor takes typed text.
void clear_flags(TextInputState& t) { t.focused = t.editing = false; }
void clear_flags(SelectInputState& s) { s.focused = s.editing = false; }
}  // namespace

// There is no range check, so v must be one of the kViewCount views.
std::string_view view_name(View v) { return kViewNames[static_cast<std::size_t>(v)]; }

// The offset is taken once, from the time at construction.
App::App() { utc_offset_secs = local_utc_offset(quorral_utils::time::now_seconds()); }

// Numeric target ids 0 to 26 select a scroll; 17 to 19 share the dashboard array, e.g. 18 gives
// dashboard_scrolls[1]. Any other id gives nullptr, which callers must check.
Scroll* App::scroll_for_target(std::uint8_t target) {
    switch (target) {
        case 0: return &sidebar_scroll;
        case 1: return &quick_panel_scroll;
        case 2: return &keys_view.scroll;
        case 3: return &domains_view.scroll;
        case 4: return &feeds_scroll;
        case 5: return &news_scroll;
        case 6: return &wallet_view.overview_scroll;
        case 7: return &wallet_view.overview_side_scroll;
        case 8: return &inference_view.scroll;
        case 9: return &settings_view.scroll;
        case 10: return &theme_view.scroll;
        case 11: return &theme_picker_scroll;
        case 12: return &wallet_view.buy_scroll;
        case 13: return &wallet_view.send_scroll;
        case 14: return &seed_modal_scroll;
        case 15: return &import_scroll;
        case 16: return &export_scroll;
        case 17:
        case 18:
        case 19: return &dashboard_scrolls[target - 17];
        case 20: return &intro_scroll;
        case 21: return &disclaimer_scroll;
        case 22: return &points_scroll;
        case 23: return &update_scroll;
        case 24: return &metrics_scroll;
        case 25: return &personas_view.scroll;
        case 26: return &gate_scroll;
        default: return nullptr;
    }
}

void App::apply_server_state(UiState snapshot) {
    // Snapshots usually repeat the last one; equal ones cost no copy and no redraw.
    if (snapshot == state) return;
    dirty = true;
    // An empty wallet list in a snapshot keeps the previous wallets in the view.
    if (!snapshot.wallets.empty()) wallet_view.wallets = snapshot.wallets;
    theme = quorral_utils::tui::theme::Theme::from_config(snapshot.settings.theme);
    // Keeps the selection on an existing row, e.g. 5 items with selection 7 becomes 4; an empty
    // list leaves the selection unchanged.
    if (!snapshot.news_items.empty() && news_selected >= snapshot.news_items.size())
        news_selected = snapshot.news_items.size() - 1;
    if (!snapshot.domains.empty() && domains_view.selected >= snapshot.domains.size())
        domains_view.selected = snapshot.domains.size() - 1;
    // A snapshot can only open these modals; one whose flag is false leaves an open modal open.
    if (snapshot.show_points_earned_modal) points_modal_open = true;
    if (snapshot.show_update_modal) {
        update_modal_open = true;
        update_version = snapshot.update_version;
        update_notes = snapshot.update_release_notes;
    }
    external_address = snapshot.external_address;

    const std::string& w = snapshot.settings.metrics_window;
    // While a locally chosen window is pending, the server's value is ignored until it names that
    // window, then the pending mark is dropped. This keeps a snapshot sent before the change
    // arrived from switching the view back. With nothing pending, the server's window is taken if
    // it parses.
    if (metrics_view.pending_window) {
        if (w == window_name(*metrics_view.pending_window)) metrics_view.pending_window.reset();
    } else if (auto win = window_from_name(w)) {
        metrics_view.window = *win;
    }
    const std::string& p = snapshot.settings.metrics_chart_preset;
    if (metrics_view.pending_chart_preset) {
        if (p == preset_name(*metrics_view.pending_chart_preset)) metrics_view.pending_chart_preset.reset();
    } else if (auto preset = preset_from_name(p)) {
        metrics_view.chart_preset = *preset;
    }
    // The move comes last because every step above still reads the snapshot.
    state = std::move(snapshot);
}

void App::add_notification(Notification n) { notifications.push_back(std::move(n)); }
void App::clear_all_notifications() { notifications.clear(); }

// Success and failure both end as a notification, so the user always sees the outcome.
void App::copy_to_clipboard(std::string_view text, std::string_view what) {
    auto r = quorral_utils::clipboard::copy(text);
    if (r)
        add_notification(Notification::success("Copied " + std::string(what)));
    else
        add_notification(Notification::error("Clipboard error: " + std::string(r.error().message_or_placeholder())));
}

// Row numbers per panel: Send has address on 0, token choice on 1, amount on 2 and submit on 3, so
// only 0 and 2 are text rows.
bool App::is_on_text_field() const {
    if (view == View::Wallet) {
        switch (wallet_view.panel) {
            case WalletPanel::NewAgentWallet: return wallet_view.agent_row == 0;
            case WalletPanel::Send: return wallet_view.send_row == 0 || wallet_view.send_row == 2;
            case WalletPanel::Refund: return wallet_view.refund_row == 2;
            case WalletPanel::BuyCredits: return wallet_view.buy_row == 1;
            default: return false;
        }
    }
    if (view == View::Settings) {
        // Theme editor rows 1 to 14 map to fields 0 to 13; row 0 and row 15 are its buttons.
        if (settings_view.theme_editor_open) return theme_view.row >= 1 && theme_view.row <= 14;
        return settings_view.row >= 1 && settings_view.row <= 3;
    }
    return false;
}

// The last row of each form is its submit; in Settings, rows 0 and 5 to 8 are actions and row 4 is
// the network choice.
bool App::is_on_submit() const {
    if (view == View::Wallet) {
        switch (wallet_view.panel) {
            case WalletPanel::NewAgentWallet: return wallet_view.agent_row == 1;
            case WalletPanel::Send: return wallet_view.send_row == 3;
            case WalletPanel::Refund: return wallet_view.refund_row == 3;
            case WalletPanel::BuyCredits: return wallet_view.buy_row == 2;
            default: return false;
        }
    }
    if (view == View::Settings) {
        if (settings_view.theme_editor_open) return theme_view.row == 0 || theme_view.row == 15;
        std::size_t r = settings_view.row;
        return r == 0 || (r >= 5 && r <= 8);
    }
    return false;
}

// Asks whether any control is in editing mode, whatever row the cursor is on, unlike
// is_on_text_field, which only looks at the row.
bool App::text_field_active() const {
    if (view == View::Wallet) {
        const auto& w = wallet_view;
        return w.agent_label_input.editing || w.send_address_input.editing || w.send_amount_input.editing ||
               w.refund_amount_input.editing || w.buy_amount_input.editing;
    }
    if (view == View::Settings) {
        if (settings_view.theme_editor_open) {
            for (const auto& f : theme_view.fields)
                if (f.editing) return true;
            return false;
        }
        const auto& s = settings_view;
        return s.rpc_url_input.editing || s.erc20_gas_input.editing || s.native_gas_input.editing;
    }
    return false;
}

// The pointers refer to members of this App and are both null on a row without a control, such as
// a submit row.
App::Control App::active_control() {
    Control c;
    if (view == View::Wallet) {
        auto& w = wallet_view;
        switch (w.panel) {
            case WalletPanel::NewAgentWallet:
                if (w.agent_row == 0) c.text = &w.agent_label_input;
                break;
            case WalletPanel::Send:
                if (w.send_row == 0) c.text = &w.send_address_input;
                if (w.send_row == 1) c.choice = &w.send_token;
                if (w.send_row == 2) c.text = &w.send_amount_input;
                break;
            case WalletPanel::Refund:
                if (w.refund_row == 0) c.choice = &w.refund_wallet;
                if (w.refund_row == 1) c.choice = &w.refund_token;
                if (w.refund_row == 2) c.text = &w.refund_amount_input;
                break;
            case WalletPanel::BuyCredits:
                if (w.buy_row == 0) c.choice = &w.buy_token;
                if (w.buy_row == 1) c.text = &w.buy_amount_input;
                break;
            default: break;
        }
    } else if (view == View::Settings) {
        if (settings_view.theme_editor_open) {
            // Row r points at fields[r - 1], e.g. row 1 gives field 0.
            if (theme_view.row >= 1 && theme_view.row <= 14) c.text = &theme_view.fields[theme_view.row - 1];
        } else {
            auto& s = settings_view;
            if (s.row == 1) c.text = &s.rpc_url_input;
            if (s.row == 2) c.text = &s.erc20_gas_input;
            if (s.row == 3) c.text = &s.native_gas_input;
            if (s.row == 4) c.choice = &s.network;
        }
    }
    return c;
}

// Every mark is cleared first, so after this at most one control shows as focused.
void App::select_active_input() {
    unfocus_all_inputs();
    auto c = active_control();
    if (c.text) c.text->focused = true;
    if (c.choice) c.choice->focused = true;
}

// Only sets editing on the current control; it clears no other control's marks.
void App::focus_active_input() {
    auto c = active_control();
    if (c.text) c.text->editing = true;
    if (c.choice) c.choice->editing = true;
}

void App::unfocus_active_input() {
    auto c = active_control();
    if (c.text) c.text->editing = false;
    if (c.choice) c.choice->editing = false;
}

void App::unfocus_all_inputs() {
    clear_flags(domains_view.reserve_input);
    // Every form's marks, not only the open one's: a result may close the form first.
    auto& w = wallet_view;
    clear_flags(w.agent_label_input);
    clear_flags(w.send_address_input);
    clear_flags(w.send_token);
    clear_flags(w.send_amount_input);
    clear_flags(w.refund_wallet);
    clear_flags(w.refund_token);
    clear_flags(w.refund_amount_input);
    clear_flags(w.buy_token);
    clear_flags(w.buy_amount_input);
    clear_flags(settings_view.rpc_url_input);
    clear_flags(settings_view.erc20_gas_input);
    clear_flags(settings_view.native_gas_input);
    clear_flags(settings_view.network);
    for (auto& f : theme_view.fields) clear_flags(f);
}

// Each step stops at the form's last row, e.g. Send stays on row 3, so repeated presses rest on
// the submit row. Feeds only moves focus into the item list.
void App::advance_view_focus() {
    if (view == View::Wallet) {
        auto& w = wallet_view;
        switch (w.panel) {
            case WalletPanel::NewAgentWallet:
                if (w.agent_row < 1) ++w.agent_row;
                break;
            case WalletPanel::Send:
                if (w.send_row < 3) ++w.send_row;
                break;
            case WalletPanel::Refund:
                if (w.refund_row < 3) ++w.refund_row;
                break;
            case WalletPanel::BuyCredits:
                if (w.buy_row < 2) ++w.buy_row;
                break;
            default: break;
        }
    } else if (view == View::Feeds) {
        feeds_items_focused = true;
    } else if (view == View::Settings) {
        if (settings_view.theme_editor_open) {
            if (theme_view.row < 15) ++theme_view.row;
        } else if (settings_view.row < 8) {
            ++settings_view.row;
        }
    }
    // Runs after the row change so the focus mark follows the new row.
    select_active_input();
}

}  // namespace vantelle::app
