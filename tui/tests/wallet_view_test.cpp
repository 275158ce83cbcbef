// The wallet view: header, main wallet panel and the four pop-ups, drawn into the
// toolkit's in-memory buffer at 120x40, 80x24 and the smallest body; and its keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/background.hpp"
#include "app/channels.hpp"
#include "frame_fixture.hpp"
#include "harness.hpp"
#include "input/input.hpp"
#include "net/http.hpp"

namespace vantelle {
namespace {

using testing::draw;
using testing::signed_in;
namespace tui = quorral_utils::tui;
using tui::KeyCode;
using tui::KeyEvent;

// Builds one wallet entry. The id is the label plus "-id", so "Main" gives "Main-id", and two
// wallets with the same label share an id.
app::WalletEntry wallet(std::string type, std::string label, std::string address,
                        std::vector<app::TokenBalance> balances) {
    app::WalletEntry w;
    w.id = label + "-id";
    w.wallet_type = std::move(type);
    w.label = std::move(label);
    w.address = std::move(address);
    w.balances = std::move(balances);
    return w;
}

// This is a 42-character address. The overview and pop-ups shorten it to its first 8 and last 4
// characters, which gives "0x123456...5678".
const char* kMainAddress = "0x1234567890abcdef1234567890abcdef12345678";

// A signed-in model on the wallet view with a main and an agent wallet.
app::App wallet_app() {
    app::App app;
    signed_in(app);
    app.view = app::View::Wallet;
    app.focus = app::FocusPanel::Center;
    app.state.settings.network = "base";
    app.state.wallets = {wallet("Main", "Main", kMainAddress, {{"USDT", "12.5"}, {"ETH", "0.25"}}),
                         wallet("Agent", "Bot", "0xagent0000000000000000000000000000000001", {{"USDT", "2.5"}})};
    // Both wallet lists are filled because tests below clear one or the other.
    // ExternalWalletAndNoMainWallet clears app.state.wallets, and the refund and key tests clear
    // wallet_view.wallets.
    app.wallet_view.wallets = app.state.wallets;
    // These credits are added to the wallet balances for the net worth: 12.5 + 2.5 + 10 = $25.00.
    app.state.credits_balance = "10";
    return app;
}

// Returns the first scroll region the last draw registered for this target, or nullopt when there
// is none. The tests read nullopt as "the content fits its viewport, so no region was needed".
std::optional<app::ScrollRegion> region(const app::App& app, std::uint8_t target) {
    for (const auto& r : app.scroll_regions)
        if (r.target == target) return r;
    return std::nullopt;
}

TEST(WalletView, OverviewAt120x40) {
    auto app = wallet_app();
    // The draw also refreshes app.scroll_regions and the scroll states in the model, which is why
    // region() and the scroll fields are only checked after a draw.
    auto d = draw(app, 120, 40);
    // Center inner (23,2,74,36); the view shrinks it to (24,3,72,35): header row 3, panel from row 5.
    // Worth 12.5 + 2.5 + 10; the blanks put the network at the right edge (72 - 6 - 4 - 20 = 42).
    EXPECT_EQ(d.text(24, 3, 72), "NET WORTH: $25.00" + std::string(42, ' ') + "Network: Base");
    EXPECT_EQ(d.cell(24, 3).fg, app.theme.secondary);
    // Column 35 is 24 plus the 11 characters of "NET WORTH: ", the first character of "$25.00".
    EXPECT_EQ(d.cell(35, 3).fg, app.theme.highlight);
    EXPECT_TRUE(tui::contains(d.cell(35, 3).modifier, tui::Modifier::Bold));
    // Column 92 is 24 + 72 - 4, so "Base" fills the header's last four columns, 92 to 95.
    EXPECT_EQ(d.cell(92, 3).fg, app.theme.highlight);  // "Base"

    // Panel frame (24,5,72,33), plain lines in primary, mantle fill; inner (25,6,70,31).
    EXPECT_EQ(d.text(24, 5, 2), "┌─");
    EXPECT_EQ(d.cell(24, 5).fg, app.theme.primary);
    // The corner sits at 24 + 72 - 1 = 95 and 5 + 33 - 1 = 37, the panel's bottom-right cell.
    EXPECT_EQ(d.text(95, 37, 1), "┘");
    EXPECT_EQ(d.cell(50, 20).bg, app.theme.mantle);

    // Three buttons fit one row (71 / 19 = 3): text area (27,7,66,26), W = 66.
    EXPECT_EQ(d.text(27, 7, 11), "Main Wallet");
    EXPECT_TRUE(tui::contains(d.cell(27, 7).modifier, tui::Modifier::Bold));
    EXPECT_EQ(d.text(27, 9, 3), "───");
    EXPECT_EQ(d.text(27, 11, 14), "WALLET BALANCE");
    EXPECT_EQ(d.text(27, 13, 15), "0x123456...5678");
    EXPECT_EQ(d.cell(27, 13).fg, app.theme.accent);
    // 13 + 47 + 6 = 66: the label is flush left and the amount is right-aligned in the text area's
    // width.
    EXPECT_EQ(d.text(27, 15, 66), "Total Balance" + std::string(47, ' ') + "$12.50");
    // 92 = 27 + 66 - 6, the "$" of the right-aligned "$12.50".
    EXPECT_EQ(d.cell(92, 15).fg, app.theme.highlight);
    // 12 + 44 + 10 = 66. USDT is shown in dollars, while ETH is shown as a plain amount after two
    // blanks.
    EXPECT_EQ(d.text(27, 17, 66), "USDT: $12.50" + std::string(44, ' ') + "ETH:  0.25");
    EXPECT_EQ(d.text(27, 21, 7), "CREDITS");
    EXPECT_EQ(d.text(27, 23, 66), "Available" + std::string(51, ' ') + "$10.00");
    // With no points set, the row still shows "0 Points" right-aligned: 6 + 52 + 8 = 66.
    EXPECT_EQ(d.text(27, 25, 66), "Points" + std::string(52, ' ') + "0 Points");
    EXPECT_EQ(d.text(27, 29, 25), "RECENT ACTIVITY (LAST 10)");
    EXPECT_EQ(d.text(27, 31, 18), "No recent activity");
    EXPECT_EQ(d.cell(27, 31).fg, app.theme.muted);
    EXPECT_FALSE(region(app, 6));  // 25 lines fit 26 rows

    // The rule on row 6 + 31 - 4 = 33, buttons 18 wide one column apart on rows 34..36.
    EXPECT_EQ(d.text(25, 33, 70), [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "─";
        return s;
    }());
    EXPECT_EQ(d.cell(25, 33).fg, app.theme.surface);
    // The buttons start at x 25, 44 and 63: each is 18 wide with a one-column gap, and 63 + 18 =
    // 81 stays inside the inner right edge at 94.
    EXPECT_EQ(d.text(25, 34, 18), "╭────────────────╮");
    EXPECT_EQ(d.text(25, 35, 18), "│ [b] Buy Credits│");
    // Column 27 is the "[" of the key hint, drawn in accent; column 31 is the "B" of the label,
    // drawn in text.
    EXPECT_EQ(d.cell(27, 35).fg, app.theme.accent);
    EXPECT_EQ(d.cell(31, 35).fg, app.theme.text);
    // "[s] Send" is 8 characters, centred in the 16 columns between the borders with 4 blanks on
    // each side.
    EXPECT_EQ(d.text(44, 35, 18), "│    [s] Send    │");
    EXPECT_EQ(d.text(63, 35, 18), "│[c] Copy Address│");
    EXPECT_EQ(d.cell(44, 34).fg, app.theme.secondary);
}

TEST(WalletView, PanelScrollsAndButtonsStackAt80x24) {
    auto app = wallet_app();
    app.state.metrics.burn_rate_per_hour = "2";
    app.state.special_credits.free_persona_credits = "0";
    app.state.special_credits.free_domains_credits = "0.00";
    // Five transactions, in the positional field order type, amount, a zero field, status. The
    // first is a SpecialAward of +3, the rest are Domain -1.5, and only the second carries the
    // "Failed" status.
    for (int i = 0; i < 5; ++i)
        app.state.credit_transactions.push_back({i == 0 ? "SpecialAward" : "Domain", i == 0 ? "3" : "-1.5", 0,
                                                 i == 1 ? std::optional<std::string>("Failed") : std::nullopt});
    auto d = draw(app, 80, 24);
    // Center 36 wide: view (24,3,32,19), panel (24,5,32,17), inner (25,6,30,15).
    EXPECT_EQ(d.text(24, 3, 32), "NET WORTH: $25.00  Network: Base");  // 32 - 6 - 4 - 20 = 2 blanks
    // One button a row: three rows of buttons take 9 + 2 rows, the text area is (27,7,26,4).
    auto r6 = region(app, 6);
    ASSERT_TRUE(r6);
    EXPECT_EQ(r6->x, 27);
    EXPECT_EQ(r6->y, 7);
    EXPECT_EQ(r6->width, 26);
    EXPECT_EQ(r6->height, 4);
    // The scroll state's viewport matches the height of the registered text-area region.
    EXPECT_EQ(app.wallet_view.overview_scroll.viewport_height, 4);
    // Lines: 24 before the activity window, "+ Free Domains" and the burn line with their
    // blanks, then the window's 3 rows: 31.
    EXPECT_EQ(app.wallet_view.overview_scroll.content_height, 31);
    // 52 = 27 + 26 - 1, the text area's last column, where the scrollbar takes the place of text.
    EXPECT_EQ(d.text(52, 7, 1), "▐");  // scrollbar in the last column
    // The rule sits on row 11, directly below the 4-row text area (7 + 4), and spans the full
    // inner width of 30.
    EXPECT_EQ(d.text(25, 11, 30), [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "─";
        return s;
    }());
    // The stacked buttons each take three rows at x 25: rows 12 to 14, 15 to 17 and 18 to 20. Row
    // 20 is the inner bottom, 6 + 15 - 1.
    EXPECT_EQ(d.text(25, 12, 18), "╭────────────────╮");
    EXPECT_EQ(d.text(25, 13, 18), "│ [b] Buy Credits│");
    EXPECT_EQ(d.text(25, 16, 18), "│    [s] Send    │");
    EXPECT_EQ(d.text(25, 19, 18), "│[c] Copy Address│");

    // Scrolled to the end (offset 31 - 4): the window's rows 8..10 show activity lines 1..3.
    app.wallet_view.overview_scroll.offset = 100;
    d = draw(app, 80, 24);
    // The clamp is written back into the model's scroll state, not only applied while drawing.
    EXPECT_EQ(app.wallet_view.overview_scroll.offset, 27);
    // The type "SpecialAward" is printed as two words, and a positive amount gets "+$". Column 42
    // (27 + 13 + 2) is the "+", shown in success.
    EXPECT_EQ(d.text(27, 8, 18), "Special Award  +$3");
    EXPECT_EQ(d.cell(42, 8).fg, app.theme.success);
    // The failed entry gets a bold "FAILED " prefix in error. Column 34 is the "D" of Domain, in
    // secondary, and column 42 is the "-" of the negative amount, in error.
    EXPECT_EQ(d.text(27, 9, 20), "FAILED Domain  -$1.5");
    EXPECT_EQ(d.cell(27, 9).fg, app.theme.error);
    EXPECT_TRUE(tui::contains(d.cell(27, 9).modifier, tui::Modifier::Bold));
    EXPECT_EQ(d.cell(34, 9).fg, app.theme.secondary);
    EXPECT_EQ(d.cell(42, 9).fg, app.theme.error);
    // The third transaction has no status, so it has no prefix.
    EXPECT_EQ(d.text(27, 10, 13), "Domain  -$1.5");
    // Region 7 is the activity window inside the panel text: the same x and width as the text
    // area, on rows 8 to 10.
    auto r7 = region(app, 7);
    ASSERT_TRUE(r7);
    EXPECT_EQ(r7->x, 27);
    EXPECT_EQ(r7->y, 8);
    EXPECT_EQ(r7->width, 26);
    EXPECT_EQ(r7->height, 3);
    // One content row per transaction, so the 3-row window can scroll by at most 5 - 3 = 2.
    EXPECT_EQ(app.wallet_view.overview_side_scroll.content_height, 5);
    // Keeps the last index at which each target appears in scroll_regions.
    std::size_t at6 = 0, at7 = 0;
    for (std::size_t i = 0; i < app.scroll_regions.size(); ++i) {
        if (app.scroll_regions[i].target == 6) at6 = i;
        if (app.scroll_regions[i].target == 7) at7 = i;
    }
    EXPECT_GT(at7, at6);  // after target 6: it wins under the pointer

    // One row up: the window starts on row 9 and is clipped at the text area's bottom.
    app.wallet_view.overview_scroll.offset = 26;
    d = draw(app, 80, 24);
    EXPECT_EQ(d.text(27, 7, 25), "RECENT ACTIVITY (LAST 10)");
    r7 = region(app, 7);
    ASSERT_TRUE(r7);
    EXPECT_EQ(r7->y, 9);
    EXPECT_EQ(r7->height, 2);

    // Two wheel steps over the activity rows move the window, not the panel.
    handle_mouse_scroll(app, tui::MouseEventKind::ScrollDown, 30, 9);
    handle_mouse_scroll(app, tui::MouseEventKind::ScrollDown, 30, 9);
    d = draw(app, 80, 24);
    EXPECT_EQ(app.wallet_view.overview_side_scroll.offset, 2);
    EXPECT_EQ(app.wallet_view.overview_scroll.offset, 26);
    // At window offset 2, row 9 shows the third transaction, and the trailing blanks show nothing
    // else on that row.
    EXPECT_EQ(d.text(27, 9, 18), "Domain  -$1.5     ");
    // Over the rest of the text the wheel moves the panel.
    handle_mouse_scroll(app, tui::MouseEventKind::ScrollUp, 30, 7);
    EXPECT_EQ(app.wallet_view.overview_scroll.offset, 25);
}

TEST(WalletView, BurnLineAndFreeCredits) {
    auto app = wallet_app();
    // 3 credits at a burn of 2 per hour gives the 1.5 hours described below.
    app.state.credits_balance = "3";
    app.state.metrics.burn_rate_per_hour = "2";
    app.state.special_credits.free_web_search_credits = "1.25";
    auto d = draw(app, 120, 40);
    // credits / burn = 1.5 h, printed 2, and below 2 hours: error.
    auto rows = d.find("↓ $2/hr  ~2h remaining");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(d.cell(27, rows[0]).fg, app.theme.error);
    // A free-credit field with a value adds its own "+ Free …" line to the credits section.
    ASSERT_EQ(d.find("+ Free Web Search").size(), 1u);

    app.state.metrics.runway_hours = 10;  // the server's figure wins and is never an alarm
    d = draw(app, 120, 40);
    rows = d.find("↓ $2/hr  ~10h remaining");
    ASSERT_EQ(rows.size(), 1u);
    // With the server's 10 hours the line turns warning rather than error.
    EXPECT_EQ(d.cell(27, rows[0]).fg, app.theme.warning);

    app.state.metrics.burn_rate_per_hour = "junk";  // no burn: no line
    d = draw(app, 120, 40);
    EXPECT_TRUE(d.find("/hr").empty());
}

TEST(WalletView, ExternalWalletAndNoMainWallet) {
    auto app = wallet_app();
    // With no wallets in the model and an external address set, the overview shows the external
    // address, with zero balances.
    app.state.wallets.clear();
    app.external_address = "0xEEEE567890abcdef1234567890abcdef1234FFFF";
    auto d = draw(app, 120, 40);
    EXPECT_EQ(d.text(27, 7, 22), "Main Wallet · External");
    EXPECT_EQ(d.text(27, 13, 15), "0xEEEE56...FFFF");
    // "$0.00" is one character shorter than "$12.50", so the gap grows to 48: 13 + 48 + 5 = 66.
    EXPECT_EQ(d.text(27, 15, 66), "Total Balance" + std::string(48, ' ') + "$0.00");
    EXPECT_EQ(d.text(27, 17, 66), "USDT: $0.00" + std::string(45, ' ') + "ETH:  0.00");
    // Copy Address is drawn in the first button slot, x 25, where Buy Credits stood at the wider
    // sizes, because Buy Credits is not offered for an external wallet.
    EXPECT_EQ(d.text(25, 35, 18), "│[c] Copy Address│");
    EXPECT_TRUE(d.find("[b] Buy Credits").empty());
}

TEST(WalletView, SmallestBodyDrawsOnlyThePanelFrame) {
    auto app = wallet_app();
    // 80x12: body 10 rows, view (24,3,32,7), panel (24,5,32,5) with 3 inner rows.
    auto d = draw(app, 80, 12);
    EXPECT_EQ(d.text(24, 3, 17), "NET WORTH: $25.00");
    EXPECT_EQ(d.text(24, 5, 3), "┌──");
    EXPECT_EQ(d.text(24, 9, 3), "└──");
    // With only three inner rows, none of the panel's text is drawn: rows 6 to 8 stay blank across
    // the 30 inner columns.
    for (std::uint16_t y = 6; y <= 8; ++y) EXPECT_EQ(d.text(25, y, 30), std::string(30, ' ')) << y;
    EXPECT_FALSE(region(app, 6));
}

TEST(WalletView, SendPopUpAt80x24And80x23) {
    auto app = wallet_app();
    app.quick_panel_collapsed = true;  // else the quick panel lies over the pop-up's right side
    // Prepares a blank Send form; the token choice then starts on USDT, as the row checked below
    // shows.
    app.wallet_view.reset_send_form("ETH");
    app.wallet_view.panel = app::WalletPanel::Send;
    // Marks the input of the current row, row 0, so the address field is drawn as the selected
    // one.
    app.select_active_input();
    auto d = draw(app, 80, 24);
    // 62x29 clamped to 62x24 at (9,0): inner (10,1,60,22), viewport 20 rows = content, no region.
    EXPECT_EQ(d.text(9, 0, 8), "╭ Send ─");
    EXPECT_FALSE(region(app, 13));
    EXPECT_EQ(app.wallet_view.send_scroll.viewport_height, 20);
    // Boxes one column in: x = 11, width 58.
    EXPECT_EQ(d.text(11, 2, 13), "  DESTINATION");
    EXPECT_EQ(d.cell(13, 2).fg, app.theme.dim);
    EXPECT_EQ(d.cell(11, 2).bg, app.theme.crust);
    EXPECT_EQ(d.text(11, 4, 35), "  ADDRESS | 0x... or Solana address");
    // Column 21 is the "|" separator. It is primary on the selected row, while the unselected
    // token row's separator below is secondary.
    EXPECT_EQ(d.cell(21, 4).fg, app.theme.primary);  // row 0 selected
    EXPECT_EQ(d.cell(23, 4).fg, app.theme.dim);
    EXPECT_EQ(d.text(11, 6, 33), "  Paste or type a wallet address.");
    // 21 + 29 + 8 = 58: the amount is right-aligned with two trailing blanks kept at the box's
    // edge.
    EXPECT_EQ(d.text(11, 8, 58), "  Main Wallet Balance" + std::string(29, ' ') + "$12.50  ");
    EXPECT_EQ(d.text(11, 10, 25), "  USDT 12.50  ·  ETH 0.25");
    EXPECT_EQ(d.text(11, 12, 6), "  SEND");
    // The choice centred in 58 - 12 = 46 columns: 18 blanks before the 10 of "◀  USDT  ▶".
    EXPECT_EQ(d.text(11, 14, 40), "  TOKEN   | " + std::string(18, ' ') + "◀  USDT  ▶");
    EXPECT_EQ(d.cell(21, 14).fg, app.theme.secondary);
    EXPECT_EQ(d.text(11, 16, 29), "  AMOUNT  | Amount to send...");
    EXPECT_EQ(d.text(11, 18, 3), "╭──");
    EXPECT_EQ(d.cell(11, 18).fg, app.theme.surface);
    // The key hints sit on the last inner row, 1 + 22 - 1 = 22, at the inner x of 10.
    EXPECT_EQ(d.text(10, 22, 28), "[Enter] Submit  [Esc] Cancel");
    EXPECT_EQ(d.cell(10, 22).fg, app.theme.highlight);

    // Editing the amount: the value in highlight and the blinking cursor.
    app.wallet_view.send_row = 2;
    app.select_active_input();
    app.focus_active_input();
    app.wallet_view.send_amount_input.value = "1.5";
    app.wallet_view.send_row = 3;
    d = draw(app, 80, 24);
    // "1.5" fills columns 23 to 25 and the cursor block is at 26.
    EXPECT_EQ(d.text(11, 16, 16), "  AMOUNT  | 1.5█");
    EXPECT_EQ(d.cell(23, 16).fg, app.theme.highlight);
    EXPECT_TRUE(tui::contains(d.cell(26, 16).modifier, tui::Modifier::SlowBlink));
    EXPECT_EQ(d.cell(11, 18).fg, app.theme.secondary);  // Submit focused

    // One row shorter, the pop-up clamps to 23 rows and its inner area to 21. The viewport drops
    // to 19, below the 20 content rows, so region 13 is now registered.
    d = draw(app, 80, 23);
    auto r = region(app, 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, 10);
    // The region starts on the row below the pop-up's top border, which is on row 0.
    EXPECT_EQ(r->y, 0 + 1);
    EXPECT_EQ(r->width, 60);
    EXPECT_EQ(r->height, 19);
}

TEST(WalletView, RefundNewAgentAndBuyCreditsPopUps) {
    auto app = wallet_app();
    app.quick_panel_collapsed = true;
    app.wallet_view.reset_refund_form("ETH");
    app.wallet_view.panel = app::WalletPanel::Refund;
    auto d = draw(app, 120, 40);
    // 58x21 at (31,9), inner (32,10,56,19); row 2 gets the spare rows (19 - 18 = 1 + 1).
    EXPECT_EQ(d.text(31, 9, 25), "╭ Refund to Main Wallet ─");
    EXPECT_EQ(d.text(32, 11, 33), "To: 0x123456...5678 (Main Wallet)");  // leading blanks trimmed
    // Section titles sit in box borders, so they are searched for with their surrounding blanks.
    ASSERT_EQ(d.find(" From Agent Wallet ").size(), 1u);
    ASSERT_EQ(d.find("Bot").size(), 1u);
    ASSERT_EQ(d.find(" Amount ").size(), 1u);
    // The hints are on the last inner row, 10 + 19 - 1 = 28.
    EXPECT_EQ(d.text(32, 28, 28), "[Enter] Submit  [Esc] Cancel");

    // Clearing the view's list removes the main wallet the Refund form names, so its "To:" line
    // falls back to a message.
    app.wallet_view.wallets.clear();
    d = draw(app, 120, 40);
    EXPECT_EQ(d.find("To: No main wallet found (Main Wallet)").size(), 1u);

    // The panel changes without a reset, and the pop-up is centred at ((120 - 50) / 2, (40 - 13) /
    // 2) = (35, 13).
    app.wallet_view.panel = app::WalletPanel::NewAgentWallet;
    d = draw(app, 120, 40);
    // 50x13 at (35,13), inner (36,14,48,11).
    EXPECT_EQ(d.text(35, 13, 20), "╭ New Agent Wallet ─");
    ASSERT_EQ(d.find(" Label ").size(), 1u);
    // find returns the row numbers of each match; 15 is the row below the inner top of 14.
    EXPECT_EQ(d.find(" Label ")[0], 15);
    EXPECT_EQ(d.text(36, 23, 28), "[Enter] Create  [Esc] Cancel");

    app.state.credits_balance = "7.5";
    // Resets the form before opening it; the balance line below shows the credits as set, "$7.5",
    // without two decimals.
    app.wallet_view.reset_buy_credits_form();
    app.wallet_view.panel = app::WalletPanel::BuyCredits;
    d = draw(app, 120, 40);
    // 62x29 at (29,5), inner (30,6,60,27), viewport 25 rows > content 19.
    EXPECT_FALSE(region(app, 12));
    EXPECT_EQ(d.text(31, 8, 58), "  Current Balance" + std::string(35, ' ') + "$7.5  ");
    EXPECT_EQ(d.text(31, 10, 9), "  ↓ $0/hr");  // burn 0: no hours, muted
    EXPECT_EQ(d.cell(33, 10).fg, app.theme.muted);
    EXPECT_EQ(d.text(31, 15, 40), "  TOKEN   | " + std::string(18, ' ') + "◀  USDT  ▶");
    EXPECT_EQ(d.text(31, 17, 28), "  AMOUNT  | Amount in USD...");
    // The hints are on the last inner row, 6 + 27 - 1 = 32.
    EXPECT_EQ(d.text(30, 32, 30), "[Enter] Purchase  [Esc] Cancel");
    ASSERT_EQ(d.find("Sends USDT from main wallet to purchase").size(), 1u);
}

// ---- Keys ---------------------------------------------------------------------------

// One context for a run of keys, so the tasks they start keep going between presses.
struct KeyRun {
    // A single context serves every press, so a coroutine one key starts, such as a request, stays
    // queued and can be run later by apply_next.
    boost::asio::io_context ctx;
    // Both channels wake the same notifier. make returns a sender and receiver pair; the senders
    // go to the input handler and the receivers stay with the test.
    std::shared_ptr<app::Notifier> wake = std::make_shared<app::Notifier>(ctx.get_executor());
    std::pair<ResultSender, ResultReceiver> results = app::Channel<BackgroundResult>::make(wake);
    std::pair<ActionSender, ActionReceiver> actions = app::Channel<app::UserAction>::make(wake);

    // Spawns the key handler as a coroutine and pumps the context one handler at a time until the
    // handler's future is ready. Other tasks it spawned may still be pending when this returns.
    void press(app::App& app, KeyEvent key) {
        auto fut = boost::asio::co_spawn(ctx, input::handle_input(app, key, results.first, actions.first),
                                         boost::asio::use_future);
        while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // run_one leaves the context stopped once it runs out of work, and a stopped context
            // runs nothing until restart.
            if (ctx.stopped()) ctx.restart();
            ctx.run_one();
        }
        // get rethrows any exception from the key handler into the test.
        fut.get();
    }
    void press(app::App& app, KeyCode code) { press(app, KeyEvent::key(code)); }
    void type(app::App& app, std::string_view s) {
        // The cast keeps bytes of 0x80 and above from becoming negative when char is signed.
        for (char c : s) press(app, KeyEvent::character(static_cast<unsigned char>(c)));
    }
    // Runs the tasks until a result arrives (or the limit passes) and applies it.
    bool apply_next(app::App& app, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // try_receive does not block; a result is applied as soon as one has been posted.
            if (auto r = results.second.try_receive()) {
                handle_background_result(app, std::move(*r), ctx.get_executor());
                return true;
            }
            // run_for also leaves the context stopped when work runs out, so it is restarted
            // before each 20 ms slice. The short slices let the loop recheck the channel and the
            // deadline.
            ctx.restart();
            ctx.run_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Returns the newest message, or an empty string when there is none, so comparisons fail instead
// of reading an empty deque.
std::string last_text(const app::App& app) { return app.notifications.empty() ? "" : app.notifications.back().message; }

TEST(WalletKeys, OverviewLettersOpenFreshForms) {
    KeyRun k;
    auto app = wallet_app();
    // A stale value, to show that opening the form clears it.
    app.wallet_view.send_amount_input.value = "old";
    k.type(app, "s");
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Send);
    EXPECT_TRUE(app.wallet_view.send_amount_input.value.empty());
    EXPECT_TRUE(app.wallet_view.send_address_input.focused);
    // The token options list USDT first, then the network's token; the network is "base" here.
    EXPECT_EQ(app.wallet_view.send_token.options, (std::vector<std::string>{"USDT", "ETH"}));
    k.press(app, KeyCode::Esc);
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Overview);
    EXPECT_FALSE(app.wallet_view.send_address_input.focused);

    // The network is changed before "r", and the refund form's token options follow it with SOL.
    app.state.settings.network = "solana";
    k.type(app, "r");
    // Only the agent wallet "Bot" is offered as a refund source, not Main.
    EXPECT_EQ(app.wallet_view.refund_wallet.options, (std::vector<std::string>{"Bot"}));
    EXPECT_EQ(app.wallet_view.refund_token.options, (std::vector<std::string>{"USDT", "SOL"}));
    k.press(app, KeyCode::Esc);
    k.type(app, "S");  // letters are case-sensitive
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Overview);
    k.type(app, "n");
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::NewAgentWallet);
    k.press(app, KeyCode::Down);
    // Enter after one Down posts a notice and leaves the form open.
    k.press(app, KeyCode::Enter);
    EXPECT_EQ(last_text(app), "Wallet creation is handled via the server API");
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::NewAgentWallet);
    k.press(app, KeyCode::Esc);

    // Any external address blocks the purchase form and posts the notice instead.
    app.external_address = "0xabc";
    k.type(app, "b");
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Overview);
    EXPECT_EQ(last_text(app), "Not available for external wallets. Use the web app.");
    // With no wallets and no external address, "c" has nothing to copy.
    app.wallet_view.wallets.clear();
    app.external_address.reset();
    k.type(app, "c");
    EXPECT_EQ(last_text(app), "No main wallet found");
}

TEST(WalletKeys, FormRowsChoicesAndValidation) {
    KeyRun k;
    auto app = wallet_app();
    k.type(app, "s");
    k.press(app, KeyCode::Up);  // stays at 0, still marked
    EXPECT_EQ(app.wallet_view.send_row, 0u);
    EXPECT_TRUE(app.wallet_view.send_address_input.focused);
    k.press(app, KeyCode::Enter);  // editing: "q" and "h" are text now
    // Two blanks go into the address. The error at Enter on row 3 shows that an address of only
    // blanks counts as empty.
    k.type(app, "  ");
    k.press(app, KeyCode::Enter);  // ends editing, moves to the token row
    EXPECT_EQ(app.wallet_view.send_row, 1u);
    // Left from option 0 wraps to the last option, 1 of two, and Right wraps back to 0.
    k.press(app, KeyCode::Left);
    EXPECT_EQ(app.wallet_view.send_token.selected, 1u);
    k.press(app, KeyCode::Right);
    EXPECT_EQ(app.wallet_view.send_token.selected, 0u);
    // From row 1, two Downs reach row 3, the last; the third Down stays there.
    k.press(app, KeyCode::Down);
    k.press(app, KeyCode::Down);
    k.press(app, KeyCode::Down);
    EXPECT_EQ(app.wallet_view.send_row, 3u);
    k.press(app, KeyCode::Enter);
    EXPECT_EQ(last_text(app), "Destination address is required");
    k.press(app, KeyCode::Esc);

    k.type(app, "r");
    k.press(app, KeyCode::Left);  // wraps to the last agent
    EXPECT_EQ(app.wallet_view.refund_wallet.selected, 0u);
    // Three Downs from row 0 reach the Refund form's submit row.
    for (int i = 0; i < 3; ++i) k.press(app, KeyCode::Down);
    k.press(app, KeyCode::Enter);
    EXPECT_EQ(last_text(app), "Amount is required");
    k.press(app, KeyCode::Esc);

    struct Case {
        const char* amount;
        const char* error;  // none: accepted
    };
    // "4.999" still fails the minimum. "inf" and "nan" are rejected as non-whole, and a leading
    // blank makes " 25" invalid, though a padded address is accepted in a later test.
    const Case cases[] = {{"4", "Minimum purchase is $5"},
                          {"4.999", "Minimum purchase is $5"},
                          {"25.5", "Amount must be a whole dollar value (e.g. 25, not 25.50)"},
                          {"inf", "Amount must be a whole dollar value (e.g. 25, not 25.50)"},
                          {"nan", "Amount must be a whole dollar value (e.g. 25, not 25.50)"},
                          {"ten", "Invalid amount"},
                          {" 25", "Invalid amount"},
                          {"", "Amount is required"}};
    for (const auto& c : cases) {
        k.type(app, "b");
        // The amount and the submit row are set directly and Enter runs the validation.
        // submit_in_flight staying false shows no request was started.
        app.wallet_view.buy_amount_input.value = c.amount;
        app.wallet_view.buy_row = 2;
        k.press(app, KeyCode::Enter);
        EXPECT_EQ(last_text(app), c.error) << c.amount;
        EXPECT_FALSE(app.wallet_view.submit_in_flight) << c.amount;
        k.press(app, KeyCode::Esc);
    }
}

// A scripted local server: a slow send answer, counted requests.
class SlowServer {
public:
    // Starts the scripted Node server with two routes; the send answer is delayed 400 ms so later
    // Enters arrive while the first send is still pending.
    SlowServer()
        : peer_(
              {"http/scripted_server.js",
               R"({"/api/wallet/send": {"status": 200, "delay_ms": 400, "json": {"tx_hash": "0xfeedbeef00112233445566778899"}},
                     "/api/wallet/refresh": {"status": 200, "json": {}}})"}) {
        ::setenv("VANTELLE_REST_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    // Clears the port setting so later tests do not reach this server after it has gone.
    ~SlowServer() { ::unsetenv("VANTELLE_REST_PORT"); }

private:
    tui_harness::NodePeer peer_;
};

TEST(WalletKeys, ASecondEnterDuringASendSendsNothingMore) {
    SlowServer server;
    KeyRun k;
    auto app = wallet_app();
    k.type(app, "s");
    // The blanks around the address are trimmed before sending, as the request body checked below
    // shows.
    app.wallet_view.send_address_input.value = "  0x00000000000000000000000000000000000000aa ";
    app.wallet_view.send_amount_input.value = "1.5";
    app.wallet_view.send_row = 3;
    k.press(app, KeyCode::Enter);
    // The message uses the typed amount and the default token, USDT.
    EXPECT_EQ(last_text(app), "Sending 1.5 USDT...");
    EXPECT_TRUE(app.wallet_view.submit_in_flight);
    k.press(app, KeyCode::Enter);
    k.press(app, KeyCode::Enter);
    EXPECT_EQ(app.notifications.size(), 1u);  // no second "Sending"

    // Five seconds leaves ample margin over the 400 ms delay.
    ASSERT_TRUE(k.apply_next(app, std::chrono::seconds(5)));
    // The hash is shortened to its first 10 and last 4 characters.
    EXPECT_EQ(last_text(app), "Sent: 0xfeedbeef...8899");
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Overview);
    EXPECT_FALSE(app.wallet_view.submit_in_flight);
    // Waiting a further 800 ms shows no second result was queued.
    EXPECT_FALSE(k.apply_next(app, std::chrono::milliseconds(800)));  // no second result

    boost::asio::io_context ctx;
    // Asks the scripted server for its log of received requests on a context of its own, run to
    // completion.
    auto seen = boost::asio::co_spawn(ctx, http::api_get(std::nullopt, "/__requests", 5), boost::asio::use_future);
    ctx.run();
    auto list = seen.get();
    ASSERT_TRUE(list);
    int sends = 0;
    for (const auto& r : *list)
        if (r["path"] == "/api/wallet/send") {
            ++sends;
            // The server records the body as a string, so it is parsed before its fields are
            // compared.
            auto body = nlohmann::json::parse(r["body"].get<std::string>());
            EXPECT_EQ(body["to_address"], "0x00000000000000000000000000000000000000aa");
            EXPECT_EQ(body["amount"], "1.5");
            EXPECT_EQ(body["token"], "USDT");
        }
    EXPECT_EQ(sends, 1);

    // After the result a new send goes out again.
    k.type(app, "s");
    app.wallet_view.send_address_input.value = "0xbb";
    app.wallet_view.send_amount_input.value = "2";
    app.wallet_view.send_row = 3;
    k.press(app, KeyCode::Enter);
    EXPECT_TRUE(app.wallet_view.submit_in_flight);
    ASSERT_TRUE(k.apply_next(app, std::chrono::seconds(5)));
}

TEST(WalletKeys, AResultClosesTheFormAndEndsEditing) {
    app::App app = wallet_app();
    app.wallet_view.panel = app::WalletPanel::Send;
    app.wallet_view.send_row = 2;
    app.wallet_view.send_amount_input.editing = true;  // typing when the result comes
    app.wallet_view.submit_in_flight = true;
    boost::asio::io_context ctx;
    // The result carries the notice and the panel to return to; it is applied directly, with no
    // server involved.
    handle_background_result(app, bg::WalletFormDone{app::Notification::success("Sent: x"), app::WalletPanel::Overview},
                             ctx.get_executor());
    EXPECT_EQ(app.wallet_view.panel, app::WalletPanel::Overview);
    EXPECT_FALSE(app.text_field_active());  // the overview's keys are keys again
    EXPECT_FALSE(app.wallet_view.submit_in_flight);
}

}  // namespace
}  // namespace vantelle

namespace vantelle {
namespace {

TEST(ViewEntry, KeysAndPersonasLoadOncePerVisit) {
    // The server answers keys with an empty list and personas with two entries.
    tui_harness::NodePeer peer({"http/scripted_server.js",
                                R"({"/api/keys": {"status": 200, "json": {"keys": []}},
             "/api/personas": {"status": 200, "json": {"personas": [
               {"id": "a", "name": "A", "model": "m", "is_simple_chat": false, "created_at": 1, "last_active_at": 1, "turn_count": 0},
               {"id": "b", "name": "B", "model": "m", "is_simple_chat": true, "created_at": 1, "last_active_at": 1, "turn_count": 2}]}}})"});
    ::setenv("VANTELLE_REST_PORT", std::to_string(peer.port()).c_str(), 1);
    KeyRun k;
    app::App app;
    signed_in(app);
    // An index past the two personas; after loading it is clamped to the last, 1.
    app.personas_view.selected = 7;
    // Selects v in the sidebar and presses Enter to open it. v must be in kSidebarOrder, since the
    // search loop has no bound.
    auto open = [&](app::View v) {
        std::size_t pos = 0;
        while (input::kSidebarOrder[pos] != v) ++pos;
        app.sidebar_selected = pos;
        k.press(app, KeyCode::Enter);
    };
    open(app::View::Personas);
    EXPECT_EQ(app.personas_view.personas.size(), 2u);
    EXPECT_EQ(app.personas_view.selected, 1u);
    // Reopening the current view sends no request, so personas are fetched twice in all: on the
    // first visit and on the return after ApiKeys.
    open(app::View::Personas);  // the same view again: no request
    open(app::View::ApiKeys);
    open(app::View::ApiKeys);
    EXPECT_TRUE(app.keys_view.loaded);
    open(app::View::Personas);  // a new visit loads again

    boost::asio::io_context ctx;
    auto seen = boost::asio::co_spawn(ctx, http::api_get(std::nullopt, "/__requests", 5), boost::asio::use_future);
    ctx.run();
    auto list = seen.get();
    ::unsetenv("VANTELLE_REST_PORT");
    ASSERT_TRUE(list);
    int keys = 0, personas = 0;
    for (const auto& r : *list) {
        // Each comparison yields a bool, which adds 1 for each matching path.
        keys += r["path"] == "/api/keys";
        personas += r["path"] == "/api/personas";
    }
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(personas, 2);
}

}  // namespace
}  // namespace vantelle
