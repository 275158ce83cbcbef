// Frame fixtures of the main screen: geometry and exact texts of header, sidebar, strips and footer.
#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "views/footer.hpp"

namespace vantelle {
namespace {

using testing::draw;
using testing::signed_in;
using testing::trim;
namespace tui = quorral_utils::tui;

TEST(Frame, HeaderAndFooterAt80x24) {
    app::App app;
    signed_in(app);
    auto d = draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 0, 24), " Vantelle (v3.2.22 beta)");
    EXPECT_EQ(d.text(80 - 15, 0, 15), "◉ Disconnected ");
    EXPECT_EQ(d.cell(65, 0).fg, app.theme.error);
    EXPECT_EQ(d.cell(1, 0).fg, app.theme.primary);

    app.state.backend_connected = true;
    d = draw(app, 80, 24);
    EXPECT_EQ(d.text(80 - 12, 0, 12), "◉ Connected ");
    EXPECT_EQ(d.cell(68, 0).fg, app.theme.success);

    const std::string hint = "[↑/↓] Navigate  [Enter] Select view  [Tab] Next panel  [q] Quit";
    EXPECT_EQ(trim(d.row(23)), hint);
    // Centred: 63 columns in 80 leave 8 on the left.
    EXPECT_EQ(d.text(0, 23, 9), "        [");
    EXPECT_EQ(d.cell(8, 23).fg, app.theme.secondary);  // "[" of a key group
    EXPECT_EQ(d.cell(14, 23).fg, app.theme.muted);     // "Navigate"
}

TEST(Frame, SidebarScrollsAt80x24) {
    app::App app;
    signed_in(app);
    app.view = app::View::Wallet;
    app.sidebar_selected = 1;
    auto d = draw(app, 80, 24);
    // Body rows 1..22; the sidebar is 22 wide with a 20-row inner area: a region and a scrollbar.
    EXPECT_EQ(d.text(0, 1, 22), "┌────────────────────┐");
    EXPECT_EQ(d.text(0, 2, 22), "│                    │");
    EXPECT_EQ(d.text(0, 3, 22), "│╭─────────────────╮▐│");
    EXPECT_EQ(d.text(0, 4, 22), "││ Dashboard       │▐│");
    EXPECT_EQ(d.text(0, 8, 22), "││ Models          │▐│");
    // The cursor row is drawn in secondary, bold; other rows in text.
    EXPECT_EQ(d.cell(3, 8).fg, app.theme.secondary);
    EXPECT_EQ(d.cell(3, 4).fg, app.theme.text);
    EXPECT_EQ(d.cell(0, 1).fg, app.theme.primary);  // focused frame
    ASSERT_EQ(app.scroll_regions.size(), 1u);
    EXPECT_EQ(app.scroll_regions[0].x, 0);
    EXPECT_EQ(app.scroll_regions[0].y, 1);
    EXPECT_EQ(app.scroll_regions[0].width, 22);
    EXPECT_EQ(app.scroll_regions[0].height, 22);
    EXPECT_EQ(app.scroll_regions[0].target, 0);
    EXPECT_EQ(app.sidebar_scroll.viewport_height, 20);
    EXPECT_EQ(app.sidebar_scroll.content_height, 36);

    // Scrolled to the end (offset clamped to 16): Wallet is the filled bar, Settings below it.
    app.sidebar_scroll.offset = 100;
    d = draw(app, 80, 24);
    EXPECT_EQ(app.sidebar_scroll.offset, 16);
    auto wallet = d.find("  Wallet");
    ASSERT_EQ(wallet.size(), 1u);
    EXPECT_EQ(d.text(1, wallet[0], 19), "  Wallet           ");
    EXPECT_EQ(d.cell(3, wallet[0]).fg, app.theme.crust);
    EXPECT_EQ(d.cell(3, wallet[0]).bg, app.theme.primary);
    EXPECT_EQ(d.text(1, wallet[0] - 1, 19), std::string(19, ' '));
    EXPECT_EQ(d.find(" Settings").size(), 1u);
}

TEST(Frame, WholeSidebarAt120x40) {
    app::App app;
    signed_in(app);
    app.focus = app::FocusPanel::Center;
    auto d = draw(app, 120, 40);
    // 36 inner rows hold all nine entries: no region, no scrollbar, content 20 wide.
    EXPECT_TRUE(app.scroll_regions.empty());
    EXPECT_EQ(d.text(0, 3, 22), "│                    │");
    EXPECT_EQ(d.text(0, 4, 22), "│  Dashboard         │");
    const char* order[] = {"Models", "Feeds", "Domains", "Personas", "Metrics", "API Keys", "Wallet", "Settings"};
    for (int i = 0; i < 8; ++i) {
        std::string want = std::string("││ ") + order[i];
        want += std::string(20 - 3 - std::string(order[i]).size(), ' ') + "││";
        EXPECT_EQ(d.text(0, static_cast<std::uint16_t>(8 + 4 * i), 22), want) << order[i];
    }
    // Sidebar unfocused: mantle frame, no cursor row.
    EXPECT_EQ(d.cell(0, 1).fg, app.theme.mantle);
    // Center focused: primary border over columns 22..97, quick panel 98..119.
    EXPECT_EQ(d.text(22, 1, 1), "┌");
    EXPECT_EQ(d.text(97, 1, 1), "┐");
    EXPECT_EQ(d.cell(22, 1).fg, app.theme.primary);
    EXPECT_EQ(d.text(98, 1, 1), "┌");
    EXPECT_EQ(trim(d.row(39)), "[Tab] Next panel  [q] Quit");
}

TEST(Frame, CenterTitlesAndCollapsedStrips) {
    app::App app;
    signed_in(app);
    app.view = app::View::Settings;
    app.sidebar_collapsed = true;
    app.quick_panel_collapsed = true;
    app.focus = app::FocusPanel::QuickPanel;
    auto d = draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 1, 3), "┌─┐");
    EXPECT_EQ(d.text(0, 2, 3), "│►│");
    EXPECT_EQ(d.cell(1, 2).fg, app.theme.surface);
    EXPECT_EQ(d.text(77, 2, 3), "│◄│");
    EXPECT_EQ(d.cell(78, 2).fg, app.theme.primary);
    EXPECT_EQ(d.text(3, 1, 11), "┌ Settings ");
    // Unfocused center on a theme without background: crust border, title in text.
    EXPECT_EQ(d.cell(3, 1).fg, app.theme.crust);
    EXPECT_EQ(d.cell(5, 1).fg, app.theme.text);

    app.settings_view.theme_editor_open = true;
    EXPECT_EQ(draw(app, 80, 24).text(3, 1, 8), "┌ Theme ");
    app.view = app::View::Wallet;
    EXPECT_EQ(draw(app, 80, 24).text(3, 1, 3), "┌──");
}

TEST(Frame, SmallestBodyKeepsStripsBorderOnly) {
    app::App app;
    signed_in(app);
    app.sidebar_collapsed = true;
    // 12 rows: header, 10 body rows, footer; the layout's minimum.
    auto d = draw(app, 80, 12);
    EXPECT_EQ(d.text(0, 1, 3), "┌─┐");
    EXPECT_EQ(d.text(0, 10, 3), "└─┘");
    EXPECT_FALSE(trim(d.row(11)).empty());
}

TEST(Footer, HintFollowsEditingFocusAndPanel) {
    app::App app;
    signed_in(app);
    app.focus = app::FocusPanel::Center;
    app.view = app::View::Wallet;
    EXPECT_EQ(footer::hint_text(app),
              "[b] Buy  [s] Send  [r] Refund  [n] New  [c] Copy  [←/→] Panel  [↑/↓] Action  [Enter] Go");
    app.external_address = "0xabc";
    EXPECT_EQ(footer::hint_text(app), "[c] Copy Address  [↑/↓] Scroll  [q] Quit");
    app.wallet_view.panel = app::WalletPanel::Refund;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Fields  [←/→] Select  [Enter] Edit/Select  [Esc] Cancel");
    app.wallet_view.panel = app::WalletPanel::BuyCredits;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Fields  [←/→] Token  [Enter] Edit/Select  [Esc] Cancel");
    // An edited field wins over every focus.
    app.wallet_view.buy_amount_input.editing = true;
    app.focus = app::FocusPanel::Sidebar;
    EXPECT_EQ(footer::hint_text(app), "[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel");
    app.wallet_view.buy_amount_input.editing = false;
    app.focus = app::FocusPanel::QuickPanel;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Scroll  [←/→] Cycle panels  [Tab] Next panel  [q] Quit");

    // Settings: every one of the form's three fields counts; the theme editor hides them.
    app.focus = app::FocusPanel::Center;
    app.view = app::View::Settings;
    app.settings_view.native_gas_input.editing = true;
    EXPECT_EQ(footer::hint_text(app), "[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel");
    app.settings_view.theme_editor_open = true;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Navigate  [Enter] Edit/Select  [Log Out #9] Sign out");

    // The wallet overview line (87 columns) is cut, never wrapped, at 80 columns.
    app.view = app::View::Wallet;
    app.wallet_view.panel = app::WalletPanel::Overview;
    app.external_address.reset();
    auto d = draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 23, 8), "[b] Buy ");
    EXPECT_EQ(trim(d.row(22)).substr(0, 3), "└");
}

TEST(Frame, ThemeWithBackgroundFillsHeaderAndHidesUnfocusedCenter) {
    app::App app;
    signed_in(app);
    app.theme.background = tui::Color::rgb(1, 2, 3);
    auto d = draw(app, 80, 24);
    EXPECT_EQ(d.cell(40, 0).bg, app.theme.mantle);
    EXPECT_EQ(d.cell(40, 23).bg, app.theme.mantle);
    EXPECT_EQ(d.cell(22, 1).fg, *app.theme.background);
}

}  // namespace
}  // namespace vantelle
