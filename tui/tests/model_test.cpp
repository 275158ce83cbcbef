// The model: snapshot merging, view-state helpers, the network table, user
// actions and background results.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/app.hpp"
#include "app/background.hpp"
#include "app/networks.hpp"
#include "app/user_action.hpp"
#include "input/input.hpp"
#include "net/http.hpp"

using namespace vantelle;
using namespace vantelle::app;

namespace {

// Builds a snapshot with n news items whose ids are "0" to "n-1". backend_connected is set so that
// even n = 0 differs from a default UiState.
UiState snapshot_with_news(std::size_t n) {
    UiState s;
    s.backend_connected = true;
    for (std::size_t i = 0; i < n; ++i) {
        NewsItemCompact item;
        item.id = std::to_string(i);
        s.news_items.push_back(item);
    }
    return s;
}

WalletEntry wallet(std::string type, std::string label, std::vector<TokenBalance> balances = {}) {
    // The id is the label plus "-id", and the address is fixed. Only the type, label and balances
    // vary between calls.
    return WalletEntry{label + "-id", std::move(type), label, "0xabc", std::move(balances)};
}

}  // namespace

TEST(ApplyServerStateTest, IdenticalSnapshotChangesNothing) {
    App app;
    app.apply_server_state(snapshot_with_news(2));
    // dirty is cleared by hand so the second apply shows whether an identical snapshot sets it
    // again.
    app.dirty = false;
    app.apply_server_state(snapshot_with_news(2));
    EXPECT_FALSE(app.dirty);
}

TEST(ApplyServerStateTest, OrderOfListEntriesIsAChange) {
    App app;
    auto s = snapshot_with_news(2);
    app.apply_server_state(s);
    app.dirty = false;
    // Comparison is order-sensitive: swapping two equal-sized lists counts as a change, and the
    // stored list takes the new order.
    std::swap(s.news_items[0], s.news_items[1]);
    app.apply_server_state(s);
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.state.news_items[0].id, "1");
}

TEST(ApplyServerStateTest, WalletListIsKeptFromTheLastNonEmptySnapshot) {
    App app;
    UiState s;
    s.wallets = {wallet("Main", "main")};
    app.apply_server_state(s);
    UiState empty;
    empty.points_balance = 1;
    // The raw state follows the snapshot and ends up with no wallets. wallet_view keeps the list
    // from the last snapshot that had any.
    app.apply_server_state(empty);
    EXPECT_TRUE(app.state.wallets.empty());
    ASSERT_EQ(app.wallet_view.wallets.size(), 1u);
    EXPECT_EQ(app.wallet_view.wallets[0].label, "main");
}

TEST(ApplyServerStateTest, SelectionsStayInsideTheirLists) {
    struct Case {
        std::size_t selected, items, expected;
    };
    // Selections are clamped to the last index when the list shrinks. For example, 7 with 3 items
    // becomes 2. An empty list leaves the selection at 7. An index already inside, such as 1 of 3,
    // stays. Both news and domains follow the same rule.
    for (auto c : {Case{7, 3, 2}, Case{7, 0, 7}, Case{1, 3, 1}}) {
        App app;
        app.news_selected = c.selected;
        app.domains_view.selected = c.selected;
        auto s = snapshot_with_news(c.items);
        for (std::size_t i = 0; i < c.items; ++i) {
            UiDomainEntry d;
            d.id = std::to_string(i);
            s.domains.push_back(d);
        }
        s.points_balance = 9;  // a change even when the lists are empty
        app.apply_server_state(s);
        EXPECT_EQ(app.news_selected, c.expected);
        EXPECT_EQ(app.domains_view.selected, c.expected);
    }
}

TEST(ApplyServerStateTest, ModalsOpenButNeverCloseFromTheServer) {
    App app;
    UiState s;
    s.show_update_modal = true;
    s.update_version = "9.9.9";
    s.update_release_notes = "notes";
    s.show_points_earned_modal = true;
    app.apply_server_state(s);
    EXPECT_TRUE(app.update_modal_open);
    EXPECT_TRUE(app.points_modal_open);
    EXPECT_EQ(app.update_version, "9.9.9");
    UiState later;
    later.update_version = "1.0.0";
    // The later snapshot lacks both show flags and brings a different version. The modals stay
    // open, and the version and notes from the opening snapshot are kept.
    app.apply_server_state(later);
    EXPECT_TRUE(app.update_modal_open);
    EXPECT_TRUE(app.points_modal_open);
    EXPECT_EQ(app.update_version, "9.9.9");
    EXPECT_EQ(app.update_notes, "notes");
}

TEST(ApplyServerStateTest, ExternalAddressFollowsEveryChangedSnapshot) {
    App app;
    app.external_address = "0xsigned";
    UiState s;
    s.points_balance = 1;
    // Any changed snapshot replaces external_address with its own value. A snapshot without one
    // clears a locally set address.
    app.apply_server_state(s);
    EXPECT_FALSE(app.external_address);
}

TEST(ApplyServerStateTest, PendingMetricsChoiceSurvivesUntilEchoed) {
    App app;
    // Each call sends a snapshot with a distinct points balance, so every one counts as a change
    // and reaches the metrics merge.
    auto send = [&](std::string window, std::string preset, int tag) {
        UiState s;
        s.points_balance = tag;  // every snapshot differs
        s.settings.metrics_window = std::move(window);
        s.settings.metrics_chart_preset = std::move(preset);
        app.apply_server_state(s);
    };
    app.metrics_view.window = MetricsWindow::D7;
    app.metrics_view.pending_window = MetricsWindow::D7;
    // While a window choice is pending, a snapshot with a different window ("24H") neither
    // overrides it nor clears the pending flag.
    send("24H", "all", 1);
    EXPECT_EQ(app.metrics_view.window, MetricsWindow::D7);
    EXPECT_TRUE(app.metrics_view.pending_window);
    // The echo "7D" matches the pending window and clears the pending state.
    send("7D", "all", 2);
    EXPECT_FALSE(app.metrics_view.pending_window);
    EXPECT_EQ(app.metrics_view.window, MetricsWindow::D7);
    // With nothing pending, the snapshot's names are applied directly: "30D" maps to D30 and
    // "cost" to Cost.
    send("30D", "cost", 3);
    EXPECT_EQ(app.metrics_view.window, MetricsWindow::D30);
    EXPECT_EQ(app.metrics_view.chart_preset, ChartPreset::Cost);
    // On this path, unrecognised names keep the current view values, unlike load_from, which maps
    // "" to H24.
    send("", "nonsense", 4);  // unknown names leave the view as it is
    EXPECT_EQ(app.metrics_view.window, MetricsWindow::D30);
    EXPECT_EQ(app.metrics_view.chart_preset, ChartPreset::Cost);
    app.metrics_view.pending_chart_preset = ChartPreset::Usage;
    send("30D", "all", 5);
    EXPECT_EQ(app.metrics_view.chart_preset, ChartPreset::Cost);
    send("30D", "usage", 6);
    EXPECT_FALSE(app.metrics_view.pending_chart_preset);
}

TEST(ApplyServerStateTest, ThemeIsRebuiltFromTheSettings) {
    App app;
    UiState s;
    s.settings.theme.primary = "#010203";
    app.apply_server_state(s);
    // The theme's hex text "#010203" becomes the RGB colour (1, 2, 3).
    EXPECT_EQ(app.theme.primary, quorral_utils::tui::Color::rgb(1, 2, 3));
}

TEST(NetworkTableTest, LooksUpIdsExactly) {
    struct Case {
        const char* id;
        std::size_t index;
        const char* symbol;
    };
    // The table order fixes each network's index from 0 to 7. Lookup is case-sensitive: "ETHEREUM"
    // and "" both fall back to index 5, "base", and report ETH.
    for (auto c : {Case{"ethereum", 0, "ETH"}, Case{"hyperevm", 1, "HYPE"}, Case{"arbitrum", 2, "ETH"},
                   Case{"monad", 3, "MON"}, Case{"bsc", 4, "BNB"}, Case{"base", 5, "ETH"}, Case{"polygon", 6, "POL"},
                   Case{"solana", 7, "SOL"}, Case{"ETHEREUM", 5, "ETH"}, Case{"", 5, "ETH"}}) {
        EXPECT_EQ(network_index_for_id(c.id), c.index) << c.id;
        EXPECT_EQ(native_symbol_for_network(c.id), c.symbol) << c.id;
    }
    // Every network's default RPC must use https.
    for (const auto& n : kNetworks) EXPECT_TRUE(n.default_rpc.starts_with("https://")) << n.id;
}

TEST(ViewStateTest, MetricsLoadMapsNamesExactly) {
    struct Case {
        const char *window, *preset;
        MetricsWindow w;
        ChartPreset p;
    };
    // load_from matches names exactly. "30d" in lower case falls back to H24 while "usage" still
    // maps. Empty names give H24 and All.
    for (auto c : {Case{"", "", MetricsWindow::H24, ChartPreset::All},
                   Case{"30D", "cost", MetricsWindow::D30, ChartPreset::Cost},
                   Case{"30d", "usage", MetricsWindow::H24, ChartPreset::Usage},
                   Case{"1H", "all", MetricsWindow::H1, ChartPreset::All}}) {
        MetricsViewState m;
        m.pending_window = MetricsWindow::D7;
        m.load_from(c.window, c.preset);
        EXPECT_EQ(m.window, c.w) << c.window;
        EXPECT_EQ(m.chart_preset, c.p) << c.preset;
        // Unlike the snapshot merge, load_from drops any pending window and marks the view loaded.
        EXPECT_FALSE(m.pending_window);
        EXPECT_TRUE(m.loaded);
    }
}

TEST(ViewStateTest, FormsResetAndLoad) {
    // token_options does not remove duplicates: a native symbol of USDT yields USDT twice.
    EXPECT_EQ(token_options("USDT"), (std::vector<std::string>{"USDT", "USDT"}));
    WalletViewState w;
    w.reset_refund_form("ETH");
    EXPECT_TRUE(w.refund_wallet.options.empty());
    EXPECT_EQ(w.refund_wallet.selected, 0u);
    // Refund wallets are the labels of wallets typed exactly "Agent", in list order. "Main" and
    // lower-case "agent" are left out. The token options are USDT followed by the given native
    // symbol.
    w.wallets = {wallet("Main", "m"), wallet("Agent", "a1"), wallet("agent", "x"), wallet("Agent", "a2")};
    w.reset_refund_form("SOL");
    EXPECT_EQ(w.refund_wallet.options, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(w.refund_token.options, (std::vector<std::string>{"USDT", "SOL"}));

    SettingsViewState s;
    UiSettings u;
    // An unknown network name selects index 5, and the RPC placeholder follows that entry's
    // default.
    u.network = "nowhere";
    u.erc20_gas_limit = 150000;
    s.load_from(u);
    EXPECT_EQ(s.network.selected, 5u);
    EXPECT_EQ(s.rpc_url_input.placeholder, kNetworks[5].default_rpc);
    EXPECT_EQ(s.erc20_gas_input.value, "150000");
    // A form that was just loaded reports no change. Selecting another network and syncing the
    // placeholder then counts as a change.
    EXPECT_FALSE(s.is_changed());
    s.network.selected = 7;
    s.sync_rpc_placeholder();
    EXPECT_EQ(s.rpc_url_input.placeholder, kNetworks[7].default_rpc);
    EXPECT_TRUE(s.is_changed());
}

TEST(ViewStateTest, NetWorthAddsUsdtAndCredits) {
    UiState s;
    s.credits_balance = "12.5";
    EXPECT_DOUBLE_EQ(compute_net_worth(s), 12.5);
    // Only USDT balances of wallets typed exactly "Main" or "Agent" are added to the credits. That
    // gives 12.5 + 10 + 2.25 = 24.75. The ETH balance and the lower-case "main" wallet's 100 are
    // ignored.
    s.wallets = {wallet("Main", "m", {{"USDT", "10"}, {"ETH", "3"}}), wallet("Agent", "a", {{"USDT", "2.25"}}),
                 wallet("main", "x", {{"USDT", "100"}})};
    EXPECT_DOUBLE_EQ(compute_net_worth(s), 24.75);
    UiState bad;
    bad.credits_balance = "n/a";
    bad.wallets = {wallet("Main", "m", {{"USDT", "lots"}})};
    // Texts that do not parse as numbers contribute 0 instead of failing.
    EXPECT_DOUBLE_EQ(compute_net_worth(bad), 0.0);
}

TEST(AppTest, FormRowHelpers) {
    App app;
    // A fresh App starts dirty so the first frame is drawn, and it has no admin token.
    EXPECT_TRUE(app.dirty);
    EXPECT_FALSE(app.admin_token);
    app.view = View::Wallet;
    app.wallet_view.panel = WalletPanel::Send;
    app.wallet_view.send_row = 3;
    // On the Send panel, row 3 is the submit row, and advancing focus from it stays on row 3.
    app.advance_view_focus();
    EXPECT_EQ(app.wallet_view.send_row, 3u);
    EXPECT_TRUE(app.is_on_submit());
    app.wallet_view.send_row = 1;
    // Row 1 of the Send panel maps to the token field, which select_active_input focuses.
    app.select_active_input();
    EXPECT_TRUE(app.wallet_view.send_token.focused);
    app.view = View::Settings;
    // The three settings inputs each count as an active text field while editing.
    // unfocus_all_inputs clears the previous one between checks.
    EXPECT_FALSE(app.text_field_active());
    app.settings_view.erc20_gas_input.editing = true;
    EXPECT_TRUE(app.text_field_active());
    app.unfocus_all_inputs();
    app.settings_view.native_gas_input.editing = true;
    EXPECT_TRUE(app.text_field_active());
    app.unfocus_all_inputs();
    app.settings_view.rpc_url_input.editing = true;
    EXPECT_TRUE(app.text_field_active());
    app.settings_view.row = 9;
    EXPECT_FALSE(app.is_on_submit());
    // Every target below kScrollTargetCount resolves to a scroll state, while 27 resolves to
    // nullptr.
    for (std::uint8_t t = 0; t < kScrollTargetCount; ++t) EXPECT_NE(app.scroll_for_target(t), nullptr) << int(t);
    EXPECT_EQ(app.scroll_for_target(27), nullptr);
}

TEST(AppTest, MouseWheelMovesTheLastRegionUnderThePointer) {
    using quorral_utils::tui::MouseEventKind;
    App app;
    app.news_scroll = {0, 10, 4};
    app.feeds_scroll = {0, 10, 4};
    app.scroll_regions = {{0, 0, 10, 10, 4}, {0, 0, 5, 5, 5}};
    // The point (2,2) lies in both regions, and the later one in the list wins, moving
    // news_scroll.
    handle_mouse_scroll(app, MouseEventKind::ScrollDown, 2, 2);
    EXPECT_EQ(app.news_scroll.offset, 1);
    EXPECT_EQ(app.feeds_scroll.offset, 0);
    handle_mouse_scroll(app, MouseEventKind::ScrollUp, 2, 2);
    handle_mouse_scroll(app, MouseEventKind::ScrollUp, 2, 2);
    // Scrolling up twice from offset 1 stops at 0 rather than going negative.
    EXPECT_EQ(app.news_scroll.offset, 0);
    // The point (8,8) lies only in the larger first region, which moves feeds_scroll.
    handle_mouse_scroll(app, MouseEventKind::ScrollDown, 8, 8);
    EXPECT_EQ(app.feeds_scroll.offset, 1);
    // A non-wheel event such as Down leaves every offset unchanged.
    handle_mouse_scroll(app, MouseEventKind::Down, 8, 8);
    EXPECT_EQ(app.feeds_scroll.offset, 1);
}

TEST(UserActionTest, PayloadMembersAreSorted) {
    // Payload members are sorted by name, so "preset" precedes "type". The envelope itself keeps
    // type, timestamp and payload in that fixed order.
    EXPECT_EQ(action_to_json(UserAction{action::SetMetricsChartPreset{"usage"}}).dump(),
              R"({"preset":"usage","type":"SetMetricsChartPreset"})");
    EXPECT_EQ(action_to_json(UserAction{action::Navigate{"API Keys"}}).dump(),
              R"({"type":"Navigate","view":"API Keys"})");
    EXPECT_EQ(action_envelope(UserAction{action::Lock{}}, 42),
              R"({"type":"user_action","timestamp":42,"payload":{"type":"Lock"}})");
    std::string settings = action_to_json(UserAction{action::UpdateSettings{UiSettings{}}}).dump();
    // In the UpdateSettings payload, "settings" sorts before "type".
    EXPECT_LT(settings.find("\"settings\""), settings.find("\"type\""));
}

TEST(BackgroundResultTest, AppliesEachVariant) {
    // The executor comes from a context that is never run, so only the synchronous state changes
    // of each handler are checked.
    boost::asio::io_context ctx;
    App app;
    app.view = View::Wallet;
    app.wallet_view.panel = WalletPanel::Send;
    app.wallet_view.send_amount_input.editing = true;
    // Closing a wallet form returns the panel to Overview and queues the carried notification.
    handle_background_result(app, bg::WalletFormClosed{Notification::info("x")}, ctx.get_executor());
    EXPECT_EQ(app.wallet_view.panel, WalletPanel::Overview);
    EXPECT_EQ(app.notifications.size(), 1u);

    handle_background_result(app, bg::ExternalLoginLink{"n1", "https://login"}, ctx.get_executor());
    EXPECT_EQ(app.login_status, "Waiting for signature...");
    EXPECT_EQ(app.login_url, "https://login");
    handle_background_result(app, bg::ExternalLoginFailed{"boom"}, ctx.get_executor());
    EXPECT_EQ(app.login_status, "Sign-in unavailable");
    EXPECT_EQ(app.login_error, "boom");
    app.external_login_open = true;
    // A finished external login stores the token and address, closes the login modal, lifts the
    // passphrase gate and announces the sign-in.
    handle_background_result(app, bg::ExternalLoginDone{"0xaddr", "tok"}, ctx.get_executor());
    EXPECT_EQ(app.admin_token, "tok");
    EXPECT_EQ(app.external_address, "0xaddr");
    EXPECT_FALSE(app.external_login_open);
    EXPECT_FALSE(app.passphrase_gate);
    EXPECT_EQ(app.notifications.back().message, "Signed in with external wallet");
}

TEST(BackgroundResultTest, ToastTexts) {
    // A hash longer than 14 characters keeps its first 10 and last 4 characters:
    // "0x12345678...cdef". An empty hash gives just "Sent: ".
    EXPECT_EQ(send_notification(std::string("0x1234567890abcdef")).message, "Sent: 0x12345678...cdef");
    EXPECT_EQ(send_notification(std::string()).message, "Sent: ");
    EXPECT_EQ(send_notification(std::unexpected(std::string("Server unreachable: refused"))).message,
              "Send failed: Server unreachable: refused");
    // A timed-out send gets a message that names the outcome as unknown and points at the history,
    // instead of a plain failure.
    auto unknown = send_notification(std::unexpected(std::string("Server unreachable: operation timed out")));
    EXPECT_NE(unknown.message.find("unknown"), std::string::npos);
    EXPECT_NE(unknown.message.find("history"), std::string::npos);

    EXPECT_EQ(http::describe_purchase(nlohmann::json::object()).message, "Purchase submitted");
    // The balance is taken only from text. A numeric new_balance of 7 shows as $0, while "12"
    // shows as $12.
    EXPECT_EQ(http::describe_purchase(nlohmann::json::parse(R"({"amount_credited":"5","new_balance":7})")).message,
              "Purchased $5 credits (balance: $0)");
    EXPECT_EQ(http::describe_purchase(nlohmann::json::parse(R"({"amount_credited":"5","new_balance":"12"})")).message,
              "Purchased $5 credits (balance: $12)");
    // A pending_confirmation reply reports not credited and shows the server's note verbatim.
    // Another status with a note is shown as "Purchase: " followed by the note.
    auto pending = http::describe_purchase(nlohmann::json::parse(
        R"({"status":"pending_confirmation","tx_hash":"0x1","note":"Transaction broadcast successfully. Credits will be applied once backend confirms."})"));
    EXPECT_FALSE(pending.credited);
    EXPECT_EQ(pending.message, "Transaction broadcast successfully. Credits will be applied once backend confirms.");
    EXPECT_EQ(http::describe_purchase(nlohmann::json::parse(R"({"status":"ok","note":"purchase already processed"})"))
                  .message,
              "Purchase: purchase already processed");
}

TEST(HttpHelperTest, TruncatedHashCutsLongTexts) {
    // Texts of up to 14 characters are unchanged. At 15, the first 10 characters, "..." and the
    // last 4 give 17 characters.
    EXPECT_EQ(http::truncated_hash("0123456789abcd"), "0123456789abcd");
    EXPECT_EQ(http::truncated_hash("0123456789abcde"), "0123456789...bcde");
    EXPECT_EQ(http::truncated_hash("0123456789abcde").size(), 17u);
}

TEST(HttpHelperTest, NonceMustBePlain) {
    // Letters, digits and - _ . ~ are accepted. Empty text, "..", slashes, query marks, spaces,
    // percent escapes and fragments are refused, so ".." fails even though a dot is allowed inside
    // "A-b_c.d~9".
    for (const char* ok : {"abc", "A-b_c.d~9"}) EXPECT_TRUE(http::nonce_is_plain(ok)) << ok;
    for (const char* bad : {"", "..", "a/b", "a?b", "a b", "%2e%2e", "a#"})
        EXPECT_FALSE(http::nonce_is_plain(bad)) << bad;
}
