// Frame fixtures of the main screen: geometry and exact texts of header, sidebar, strips and footer.
#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "quorral_utils/tui/qr.hpp"
#include "views/footer.hpp"
#include "views/signin.hpp"

namespace vantelle {
namespace {

using testing::draw;
using testing::signed_in;
using testing::trim;
namespace tui = quorral_utils::tui;

// At 80x24 the header shows the title on the left and a right-aligned connection badge.
// Disconnected takes 15 columns, so its dot sits at column 65 in the error color. Connected takes
// 12 columns, which puts its dot at column 68 in the success color.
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
    // The footer is row 23, the last of 24; trim drops the centring spaces.
    EXPECT_EQ(trim(d.row(23)), hint);
    // Centred: 63 columns start at 80 / 2 - 63 / 2.
    EXPECT_EQ(d.text(0, 23, 10), "         [");
    EXPECT_EQ(d.cell(9, 23).fg, app.theme.secondary);  // "[" of a key group
    // Column 15 is the N of Navigate. The arrows ↑ and ↓ take one column each, so [↑/↓] spans
    // columns 9..13 and a space sits at 14.
    EXPECT_EQ(d.cell(15, 23).fg, app.theme.muted);     // "Navigate"
}

// Wallet is the current view and the cursor is on entry 1, Models. With no focus set, the sidebar
// has focus, as its primary frame shows.
TEST(Frame, SidebarScrollsAt80x24) {
    app::App app;
    signed_in(app);
    app.view = app::View::Wallet;
    app.sidebar_selected = 1;
    auto d = draw(app, 80, 24);
    // Body rows 1..22; the sidebar is 22 wide with a 20-row inner area: a region and a scrollbar.
    EXPECT_EQ(d.text(0, 1, 22), "┌────────────────────┐");
    // Each entry takes 4 rows and boxed entries start below a blank inner row, so Dashboard's
    // label is on row 4 and Models' on row 8. The ▐ column is the scrollbar at the inner right
    // edge.
    EXPECT_EQ(d.text(0, 2, 22), "│                   ▐│");
    EXPECT_EQ(d.text(0, 3, 22), "│╭─────────────────╮▐│");
    EXPECT_EQ(d.text(0, 4, 22), "││ Dashboard       │▐│");
    EXPECT_EQ(d.text(0, 8, 22), "││ Models          │▐│");
    // The cursor row is drawn in secondary, bold; other rows in text.
    EXPECT_EQ(d.cell(3, 8).fg, app.theme.secondary);
    EXPECT_EQ(d.cell(3, 4).fg, app.theme.text);
    EXPECT_EQ(d.cell(0, 1).fg, app.theme.primary);  // focused frame
    // The one region covers the whole sidebar, border included (x 0, y 1, 22 by 22), with target
    // 0.
    ASSERT_GE(app.scroll_regions.size(), 1u);  // the wallet view's follow
    EXPECT_EQ(app.scroll_regions[0].x, 0);
    EXPECT_EQ(app.scroll_regions[0].y, 1);
    EXPECT_EQ(app.scroll_regions[0].width, 22);
    EXPECT_EQ(app.scroll_regions[0].height, 22);
    EXPECT_EQ(app.scroll_regions[0].target, 0);
    EXPECT_EQ(app.sidebar_scroll.viewport_height, 20);
    // Nine entries of 4 rows give 36 content rows against a 20-row viewport.
    EXPECT_EQ(app.sidebar_scroll.content_height, 36);

    // Scrolled to the end (offset clamped to 16): Wallet is the filled bar, Settings below it.
    app.sidebar_scroll.offset = 100;
    d = draw(app, 80, 24);
    // Drawing clamps the offset to content minus viewport: 36 - 20 = 16.
    EXPECT_EQ(app.sidebar_scroll.offset, 16);
    auto wallet = d.find("  Wallet");
    ASSERT_EQ(wallet.size(), 1u);
    EXPECT_EQ(d.text(1, wallet[0], 19), "  Wallet           ");
    // The current view's entry, Wallet, is filled with primary behind crust text and has no box,
    // so the row above its label is blank.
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
    // 36 inner rows hold all nine entries: no sidebar region, no scrollbar, content 20 wide.
    for (const auto& r : app.scroll_regions) EXPECT_NE(r.target, 0);
    // Dashboard, the current view, is drawn unboxed with two leading spaces. The other entries sit
    // in rounded boxes every 4 rows from row 8.
    EXPECT_EQ(d.text(0, 3, 22), "│                    │");
    EXPECT_EQ(d.text(0, 4, 22), "│  Dashboard         │");
    const char* order[] = {"Models", "Feeds", "Domains", "Personas", "Metrics", "API Keys", "Wallet", "Settings"};
    for (int i = 0; i < 8; ++i) {
        std::string want = std::string("││ ") + order[i];
        // Box edge, space and name take 3 + length of the 20 inner columns. Models, with 6
        // letters, is therefore padded with 11 spaces before the box edge and the sidebar border.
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
    // On a 40-row terminal the footer is row 39. With the Dashboard view in the centre, it offers
    // only the panel and quit keys.
    EXPECT_EQ(trim(d.row(39)), "[Tab] Next panel  [q] Quit");
}

// Collapsing both side panels leaves 3-column strips at columns 0..2 and 77..79. The strip arrow
// is drawn in surface when its panel is unfocused and in primary when focused, here the quick
// panel.
TEST(Frame, CenterTitlesAndCollapsedStrips) {
    app::App app;
    signed_in(app);
    app.view = app::View::Settings;
    app.sidebar_collapsed = true;
    app.quick_panel_collapsed = true;
    app.focus = app::FocusPanel::QuickPanel;
    app.theme.background.reset();
    auto d = draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 1, 3), "┌─┐");
    EXPECT_EQ(d.text(0, 2, 3), "│►│");
    EXPECT_EQ(d.cell(1, 2).fg, app.theme.surface);
    EXPECT_EQ(d.text(77, 2, 3), "│◄│");
    EXPECT_EQ(d.cell(78, 2).fg, app.theme.primary);
    // The centre frame starts at column 3, right after the left strip, and its title is the view
    // name.
    EXPECT_EQ(d.text(3, 1, 11), "┌ Settings ");
    // Unfocused center on a theme without background: crust border, title in text.
    EXPECT_EQ(d.cell(3, 1).fg, app.theme.crust);
    EXPECT_EQ(d.cell(5, 1).fg, app.theme.text);

    app.settings_view.theme_editor_open = true;
    // The open theme editor replaces the Settings title with Theme.
    EXPECT_EQ(draw(app, 80, 24).text(3, 1, 8), "┌ Theme ");
    app.view = app::View::Wallet;
    // The Wallet view has no centre title, so the top border runs on.
    EXPECT_EQ(draw(app, 80, 24).text(3, 1, 3), "┌──");
}

// With the sidebar collapsed, the left strip is still a bordered box from the first body row, row
// 1, to the last, row 10, and the footer keeps its hint.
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

// The hint depends on whether a form field is being edited, which panel has focus, the current
// view and the wallet's sub-panel.
TEST(Footer, HintFollowsEditingFocusAndPanel) {
    app::App app;
    signed_in(app);
    app.focus = app::FocusPanel::Center;
    app.view = app::View::Wallet;
    EXPECT_EQ(footer::hint_text(app),
              "[b] Buy  [s] Send  [r] Refund  [n] New  [c] Copy  [←/→] Panel  [↑/↓] Action  [Enter] Go");
    app.external_address = "0xabc";
    // With an external address set, the overview hint drops the buy, send and action keys. The
    // form panels below keep their own hints.
    EXPECT_EQ(footer::hint_text(app), "[c] Copy Address  [↑/↓] Scroll  [q] Quit");
    app.wallet_view.panel = app::WalletPanel::Refund;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Fields  [←/→] Select  [Enter] Edit/Select  [Esc] Cancel");
    app.wallet_view.panel = app::WalletPanel::BuyCredits;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Fields  [←/→] Token  [Enter] Edit/Select  [Esc] Cancel");
    // An edited field wins over every focus.
    app.wallet_view.buy_amount_input.editing = true;
    app.focus = app::FocusPanel::Sidebar;
    // Editing takes priority even with the sidebar focused.
    EXPECT_EQ(footer::hint_text(app), "[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel");
    app.wallet_view.buy_amount_input.editing = false;
    app.focus = app::FocusPanel::QuickPanel;
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Scroll  [←/→] Cycle panels  [Tab] Next panel  [q] Quit");

    // Settings: an edited form field counts; the theme editor hides it.
    app.focus = app::FocusPanel::Center;
    app.view = app::View::Settings;
    app.settings_view.rpc_url_input.editing = true;
    EXPECT_EQ(footer::hint_text(app), "[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel");
    app.settings_view.theme_editor_open = true;
    // With the theme editor open, the RPC URL field that is still editing no longer selects the
    // editing hint.
    EXPECT_EQ(footer::hint_text(app), "[↑/↓] Navigate  [Enter] Edit/Select  [Log Out #9] Sign out");

    // The wallet overview line (87 columns) is cut, never wrapped, at 80 columns.
    app.view = app::View::Wallet;
    app.wallet_view.panel = app::WalletPanel::Overview;
    app.external_address.reset();
    auto d = draw(app, 80, 24);
    // The 87-column overview hint is wider than the screen, so it starts at column 0 instead of
    // being centred and is cut at column 80.
    EXPECT_EQ(d.text(0, 23, 8), "[b] Buy ");
    // Row 22 still begins with a bottom corner, so the hint did not wrap onto the row above the
    // footer.
    EXPECT_EQ(trim(d.row(22)).substr(0, 3), "└");
}

// A theme background fills the header and footer rows with mantle. The unfocused centre's border
// at column 22 is drawn in the background color itself.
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

namespace vantelle {
namespace {

// The half-block picture on screen matches the code module for module, quiet zone included.
TEST(SignIn, ExternalLoginQrMatchesTheLink) {
    app::App app;
    app.external_login_open = true;
    app.login_url = "http://127.0.0.1:9300/login?nonce=abc123";
    app.login_status = "Waiting for signature...";
    auto d = testing::draw(app, 80, 40);
    auto m = quorral_utils::tui::qr::encode(app.login_url);
    ASSERT_TRUE(m);
    // The picture has a 4-module quiet zone on every side, so the grid is 8 modules wider than the
    // code.
    const int grid = m->width + 8;
    std::vector<std::uint16_t> rows = d.find("▀▀▀▀");
    // Each terminal row shows two module rows with the upper half block ▀: foreground for the top
    // module, background for the bottom. An odd grid rounds up. A 29-module grid takes 15 rows,
    // and the last row's lower half lies outside the grid and is drawn white.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((grid + 1) / 2));
    std::uint16_t left = 0;
    while (d.cell(left, rows[0]).symbol.str() != "▀") ++left;
    auto dark = [&](int gx, int gy) {
        // Subtracting the quiet zone turns grid coordinates into module coordinates; anything
        // outside the code counts as light.
        int x = gx - 4, y = gy - 4;
        return x >= 0 && y >= 0 && x < m->width && y < m->width && m->at(x, y);
    };
    const auto black = quorral_utils::tui::Color::rgb(0, 0, 0), white = quorral_utils::tui::Color::rgb(255, 255, 255);
    for (int k = 0; k < static_cast<int>(rows.size()); ++k)
        for (int gx = 0; gx < grid; ++gx) {
            const auto& c = d.cell(static_cast<std::uint16_t>(left + gx), rows[k]);
            ASSERT_EQ(c.fg, dark(gx, 2 * k) ? black : white) << gx << "," << k;
            ASSERT_EQ(c.bg, dark(gx, 2 * k + 1) ? black : white) << gx << "," << k;
        }
    EXPECT_EQ(d.find(app.login_url).size(), 1u);
    EXPECT_EQ(d.find("Waiting for signature...").size(), 1u);
    EXPECT_EQ(d.find("[Enter] Open in Browser  [c] Copy link  [Esc] Cancel").size(), 1u);
    // At 80x40 everything fits, so no wheel region is registered.
    EXPECT_TRUE(app.scroll_regions.empty());

    // Too narrow for the picture: the enlarge line instead, and a wheel region once it no longer fits.
    d = testing::draw(app, 36, 11);
    // The enlarge line is cut at the 36-column edge rather than wrapped.
    EXPECT_EQ(d.find("Enlarge terminal for QR; [c] copies the link.").size(), 0u);  // cut at the column
    EXPECT_EQ(d.find("Enlarge terminal for QR;").size(), 1u);
    ASSERT_EQ(app.scroll_regions.size(), 1u);
    EXPECT_EQ(app.scroll_regions[0].target, 26);
}

// A fresh App starts on the passphrase gate. The login menu replaces its prompt, and the selected
// entry, index 2, carries the ❯ marker while the others are indented two spaces.
TEST(SignIn, PassphraseScreenAndLoginMenu) {
    app::App app;
    auto d = testing::draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 0, 16), "┌ Unlock Wallet ");
    EXPECT_EQ(d.find("◉─V─◉─A─◉─N─◉─T─◉").size(), 1u);
    EXPECT_EQ(d.find("Enter your wallet passphrase to unlock.").size(), 1u);
    EXPECT_EQ(d.find("[Enter] Unlock  [Tab] Use a different wallet  [Esc] Quit").size(), 1u);
    EXPECT_TRUE(app.scroll_regions.empty());
    app.gate_error = "Unlock failed: Invalid passphrase";
    EXPECT_EQ(testing::draw(app, 80, 24).find("Unlock failed: Invalid passphrase").size(), 1u);

    app.login_menu_open = true;
    app.login_menu_selected = 2;
    d = testing::draw(app, 80, 24);
    auto row = d.find("❯ Login with external wallet");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(d.find("  Create new wallet").size(), 1u);
    EXPECT_EQ(d.find("[Up/Down] Select  [Enter] Choose  [Tab] Back  [Esc] Quit").size(), 1u);
}

TEST(SignIn, OnboardingStepsAndSeedWords) {
    // Words go four to a row in 17-column cells: a 3-column right-aligned number, a dot and a
    // space, and the word padded to 12. A short last row has no padding for absent cells.
    EXPECT_EQ(layout::seed_lines("a b c d e f g h i j k l m"),
              (std::vector<std::string>{"  1. a             2. b             3. c             4. d           ",
                                        "  5. e             6. f             7. g             8. h           ",
                                        "  9. i            10. j            11. k            12. l           ",
                                        " 13. m           "}));
    app::App app;
    app.onboarding = true;
    auto d = testing::draw(app, 80, 24);
    EXPECT_EQ(d.text(0, 0, 8), "┌ Setup ");
    EXPECT_EQ(d.find("Welcome to Vantelle").size(), 1u);
    EXPECT_EQ(d.find("  [e] Login with an external wallet").size(), 1u);
    app.onboarding_step = 2;
    app.revealed_mnemonic.emplace().assign(
        "abandon ability able about above absent absorb abstract absurd abuse access accident");
    d = testing::draw(app, 80, 24);
    EXPECT_EQ(d.find("  1. abandon       2. ability").size(), 1u);
    // Step 2 reveals the mnemonic, and the middle of the three step dots is filled.
    EXPECT_EQ(d.find("○ ◉ ○").size(), 1u);
    app.onboarding_step = 3;
    app.import_row = 1;
    d = testing::draw(app, 80, 24);
    EXPECT_EQ(d.find("[Tab] Switch field  [Enter] Import  [Esc] Back").size(), 1u);
    // Drawing step 3 with import_row 1 puts the passphrase field into editing, and not the seed
    // field.
    EXPECT_TRUE(app.new_passphrase_input.editing);
    EXPECT_FALSE(app.seed_phrase_input.editing);
    // An 80-column, 13-row box centred in 100x40: x = (100 - 80) / 2 = 10 and y = (40 - 13) / 2 =
    // 13, rounding down.
    EXPECT_EQ(layout::onboarding_centered({0, 0, 100, 40}, 13), (quorral_utils::tui::Rect{10, 13, 80, 13}));
}

TEST(Modals, SeedModalAndNoticesDrawOverTheMainFrame) {
    app::App app;
    testing::signed_in(app);
    app.seed_modal_open = true;
    auto d = testing::draw(app, 120, 40);
    // The seed modal is drawn only once a phrase has been revealed.
    EXPECT_TRUE(d.find("Write down these 12 words").empty());  // no phrase, no modal
    app.revealed_mnemonic.emplace().assign("abandon ability able about");
    d = testing::draw(app, 120, 40);
    EXPECT_EQ(d.find("  Write down these 12 words and keep them safe.").size(), 1u);
    EXPECT_EQ(d.find("[c] Copy  [Esc] Close").size(), 1u);
    app.seed_modal_open = false;
    app.intro_open = true;
    app.disclaimer_open = true;
    d = testing::draw(app, 120, 40);
    EXPECT_EQ(d.find("Disclaimer!").size(), 1u);
    // With both open, the disclaimer is drawn over the intro and hides its title.
    EXPECT_TRUE(d.find("Welcome to Vantelle v3.2.22 beta").empty());  // covered by the disclaimer
}

}  // namespace
}  // namespace vantelle
