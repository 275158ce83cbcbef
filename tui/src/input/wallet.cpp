// Wallet view keys: the overview and its four pop-ups.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "app/networks.hpp"
#include "input/views.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using app::App;
using app::WalletPanel;
using quorral_utils::tui::KeyCode;
using Notification = quorral_utils::tui::notification::Notification;

namespace {

// Left and Right on a choice, wrapping; nothing without options.
void cycle(app::SelectInputState& s, KeyCode code) {
    // Right and Left wrap in both directions. With three options, Right takes 2 to 0 and Left
    // takes 0 to 2.
    const std::size_t n = s.options.size();
    if (n == 0) return;
    if (code == KeyCode::Right)
        s.selected = (s.selected + 1) % n;
    else if (code == KeyCode::Left)
        s.selected = (s.selected == 0 ? n : s.selected) - 1;
}

// Up and Down within rows 0..last; true when the key was one of them.
bool move_row(App& app, std::size_t& row, std::size_t last, KeyCode code) {
    // Movement stops at 0 and at last without wrapping. The input is still reselected at an edge,
    // where the row has not changed.
    if (code == KeyCode::Down) {
        if (row < last) ++row;
    } else if (code == KeyCode::Up) {
        if (row > 0) --row;
    } else {
        return false;
    }
    app.select_active_input();
    return true;
}

void copy_address_from_active_panel(App& app) {
    // The first wallet of type "Main" wins. An external address is used only when the list has
    // none. Both cases copy under the same label.
    for (const auto& w : app.wallet_view.wallets)
        if (w.wallet_type == "Main") {
            app.copy_to_clipboard(w.address, "main wallet address");
            return;
        }
    if (app.external_address) {
        app.copy_to_clipboard(*app.external_address, "main wallet address");
        return;
    }
    app.add_notification(Notification::error("No main wallet found"));
}

void handle_wallet_overview_input(App& app, KeyEvent key) {
    // Only character keys do anything here. "c" works for external wallets too, while b, s, r and
    // n are refused for them.
    if (key.code != KeyCode::Char) return;
    auto& w = app.wallet_view;
    const char32_t c = key.ch;
    if (c == 'c') {
        copy_address_from_active_panel(app);
        return;
    }
    if (c != 'b' && c != 's' && c != 'r' && c != 'n') return;
    if (app.external_address) {
        app.add_notification(Notification::error("Not available for external wallets. Use the web app."));
        return;
    }
    // The native token symbol comes from the saved network setting and is given to the send and
    // refund forms when they are reset.
    const std::string_view native = app::native_symbol_for_network(app.state.settings.network);
    switch (c) {
        case 'b':
            w.reset_buy_credits_form();
            w.panel = WalletPanel::BuyCredits;
            break;
        case 's':
            w.reset_send_form(native);
            w.panel = WalletPanel::Send;
            break;
        case 'r':
            w.reset_refund_form(native);
            w.panel = WalletPanel::Refund;
            break;
        default:
            // Opening the new-agent form always replaces the label input with a fresh one, so
            // earlier text is dropped.
            w.agent_label_input = app::TextInputState("Agent wallet label...");
            w.agent_row = 0;
            w.panel = WalletPanel::NewAgentWallet;
            break;
    }
    app.select_active_input();
}

// A payment is on its way: further submits wait for its result, so one Enter is one payment.
bool submit_blocked(const App& app) { return app.wallet_view.submit_in_flight; }

void submit_send_form(App& app, ResultSender& results, asio::any_io_executor ex) {
    auto& w = app.wallet_view;
    if (submit_blocked(app)) return;
    std::string address = w.send_address_input.value;
    // Blanks are trimmed from both ends of the address: trailing ones first, then leading. An
    // address that is all blanks counts as empty.
    auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    while (!address.empty() && blank(address.back())) address.pop_back();
    address.erase(0, std::find_if_not(address.begin(), address.end(), blank) - address.begin());
    if (address.empty()) {
        app.add_notification(Notification::error("Destination address is required"));
        return;
    }
    // The amount is only checked for being non-empty; it is not trimmed or parsed here.
    const std::string amount = w.send_amount_input.value;
    if (amount.empty()) {
        app.add_notification(Notification::error("Amount is required"));
        return;
    }
    // If the selection is past the options, the token is an empty string rather than an error.
    const std::string token =
        w.send_token.selected < w.send_token.options.size() ? w.send_token.options[w.send_token.selected] : "";
    app.add_notification(Notification::info("Sending " + amount + " " + token + "..."));
    // The in-flight flag is set before the task starts, so an Enter arriving meanwhile returns at
    // submit_blocked.
    w.submit_in_flight = true;
    tasks::send(ex, std::move(address), token, amount, app.admin_token, results);
}

void handle_wallet_refund_input(App& app, KeyEvent key, ResultSender& results, asio::any_io_executor ex) {
    auto& w = app.wallet_view;
    // The refund rows are: 0 the agent wallet, 1 the token, 2 the amount field, 3 submit.
    if (move_row(app, w.refund_row, 3, key.code)) return;
    if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
        if (w.refund_row == 0) cycle(w.refund_wallet, key.code);
        if (w.refund_row == 1) cycle(w.refund_token, key.code);
        return;
    }
    if (key.code != KeyCode::Enter) return;
    if (w.refund_row == 2) {
        app.focus_active_input();
        return;
    }
    if (w.refund_row != 3 || submit_blocked(app)) return;
    const std::string amount = w.refund_amount_input.value;
    if (amount.empty()) {
        app.add_notification(Notification::error("Amount is required"));
        return;
    }
    std::vector<const app::WalletEntry*> agents;
    for (const auto& e : w.wallets)
        if (e.wallet_type == "Agent") agents.push_back(&e);
    // refund_wallet.selected is used as an index into the Agent wallets in the list's own order.
    // An index at or beyond their count, including when there are no agents, is refused.
    if (w.refund_wallet.selected >= agents.size()) {
        app.add_notification(Notification::error("No agent wallet selected"));
        return;
    }
    const std::string token =
        w.refund_token.selected < w.refund_token.options.size() ? w.refund_token.options[w.refund_token.selected] : "";
    app.add_notification(Notification::info("Refunding " + amount + " " + token + "..."));
    w.submit_in_flight = true;
    tasks::refund(ex, agents[w.refund_wallet.selected]->id, token, amount, app.admin_token, results);
}

// The buy-credits amount rules, in order; the error text or none.
std::optional<std::string> check_purchase_amount(const std::string& text) {
    // The checks run in this order: empty, then unparsable, then under $5, then not whole. "25"
    // passes. " 25" is invalid because from_chars takes no leading blank. "4" fails the minimum.
    // "25.50" and "inf" get the whole-dollar message. "5e1" parses as 50 and passes. "nan" passes
    // the minimum check, because the comparison with NaN is false, and is then stopped by
    // isfinite.
    if (text.empty()) return "Amount is required";
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return "Invalid amount";
    if (v < 5.0) return "Minimum purchase is $5";
    if (!std::isfinite(v) || v - std::trunc(v) != 0) return "Amount must be a whole dollar value (e.g. 25, not 25.50)";
    return std::nullopt;
}

void handle_wallet_buy_credits_input(App& app, KeyEvent key, ResultSender& results, asio::any_io_executor ex) {
    auto& w = app.wallet_view;
    // The buy rows are: 0 the token choice, 1 the amount field, 2 submit.
    if (move_row(app, w.buy_row, 2, key.code)) return;
    if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
        if (w.buy_row == 0) cycle(w.buy_token, key.code);
        return;
    }
    if (key.code != KeyCode::Enter) return;
    if (w.buy_row == 1) {
        app.focus_active_input();
        return;
    }
    if (w.buy_row != 2 || submit_blocked(app)) return;
    const std::string amount = w.buy_amount_input.value;
    if (auto bad = check_purchase_amount(amount)) {
        app.add_notification(Notification::error(*bad));
        return;
    }
    const std::string token =
        w.buy_token.selected < w.buy_token.options.size() ? w.buy_token.options[w.buy_token.selected] : "";
    app.add_notification(Notification::info("Purchasing $" + amount + " credits with " + token + "..."));
    w.submit_in_flight = true;
    // The network sent is the saved setting, not the unsaved choice on the settings page.
    tasks::buy_credits(ex, token, amount, app.state.settings.network, app.admin_token, results);
}

}  // namespace

boost::asio::awaitable<void> handle_wallet_input(App& app, KeyEvent key, ResultSender& results, ActionSender&) {
    // The executor is fetched once and handed to the task launchers, which start work on it and
    // report through results.
    auto ex = co_await asio::this_coro::executor;
    auto& w = app.wallet_view;
    switch (w.panel) {
        case WalletPanel::Overview: handle_wallet_overview_input(app, key); break;
        case WalletPanel::NewAgentWallet:
            // The new-agent form has two rows. Enter on row 1 only shows a notice; nothing is
            // created from here.
            if (move_row(app, w.agent_row, 1, key.code)) break;
            if (key.code != KeyCode::Enter) break;
            if (w.agent_row == 1)
                app.add_notification(Notification::info("Wallet creation is handled via the server API"));
            else
                app.focus_active_input();
            break;
        case WalletPanel::Send:
            // The send rows are: 0 the address, 1 the token choice, 2 the amount, 3 submit. Enter
            // on row 1 does nothing.
            if (move_row(app, w.send_row, 3, key.code)) break;
            if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
                if (w.send_row == 1) cycle(w.send_token, key.code);
                break;
            }
            if (key.code != KeyCode::Enter) break;
            if (w.send_row == 0 || w.send_row == 2)
                app.focus_active_input();
            else if (w.send_row == 3)
                submit_send_form(app, results, ex);
            break;
        case WalletPanel::Refund: handle_wallet_refund_input(app, key, results, ex); break;
        case WalletPanel::BuyCredits: handle_wallet_buy_credits_input(app, key, results, ex); break;
    }
}

}  // namespace vantelle::input
