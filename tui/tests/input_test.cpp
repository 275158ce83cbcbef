// The key dispatcher: precedence, global keys, sidebar, sign-in and the modals' safety rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/channels.hpp"
#include "harness.hpp"
#include "input/input.hpp"

namespace vantelle {
namespace {

namespace tui = quorral_utils::tui;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

// Runs one key through the dispatcher; true when it asked to quit.
bool press(app::App& app, KeyEvent key) {
    // Each key gets a fresh io_context, notifier and channel pair. run() returns only once the
    // context has no work left, so any request the dispatcher awaited has finished before the test
    // looks at app.
    boost::asio::io_context ctx;
    auto wake = std::make_shared<app::Notifier>(ctx.get_executor());
    auto [results, results_rx] = app::Channel<BackgroundResult>::make(wake);
    auto [actions, actions_rx] = app::Channel<app::UserAction>::make(wake);
    // fut.get() rethrows anything the dispatcher threw, so the test fails at the key that caused
    // it.
    auto fut = boost::asio::co_spawn(ctx, input::handle_input(app, key, results, actions), boost::asio::use_future);
    ctx.run();
    return fut.get();
}
bool press(app::App& app, KeyCode code) { return press(app, KeyEvent::key(code)); }
bool type(app::App& app, std::string_view text) {
    bool quit = false;
    // The press comes first in the ||, so every character is still sent after an earlier one has
    // asked to quit; the result reports whether any of them did.
    for (char c : text) quit = press(app, KeyEvent::character(static_cast<unsigned char>(c))) || quit;
    return quit;
}

// Clears the unlock prompt and holds a token, so keys reach the main screen instead of the
// passphrase gate.
void signed_in(app::App& app) {
    app.passphrase_gate = false;
    app.admin_token = "token";
}

// A scripted REST peer on the client's port for the length of a test.
class Scripted {
public:
    // The peer starts before the port variable is set and outlives its removal, because the
    // destructor body runs before the member is destroyed.
    explicit Scripted(const std::string& routes) : peer_({"http/scripted_server.js", routes}) {
        ::setenv("VANTELLE_REST_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    ~Scripted() { ::unsetenv("VANTELLE_REST_PORT"); }

private:
    tui_harness::NodePeer peer_;
};

TEST(Dispatcher, GlobalKeysFocusAndQuit) {
    app::App app;
    signed_in(app);
    EXPECT_FALSE(press(app, KeyCode::Tab));
    EXPECT_EQ(app.focus, app::FocusPanel::Center);
    // The first Tab put the focus on Center and two more land on Sidebar, so the focus steps
    // through three panels, and BackTab goes the other way to QuickPanel.
    press(app, KeyCode::Tab);
    press(app, KeyCode::Tab);
    EXPECT_EQ(app.focus, app::FocusPanel::Sidebar);
    press(app, KeyCode::BackTab);
    EXPECT_EQ(app.focus, app::FocusPanel::QuickPanel);
    // This Tab undoes the BackTab, so the sidebar has the focus for the keys that follow.
    press(app, KeyCode::Tab);

    // "j" moves like Down, "J" does nothing; Enter opens the view at the cursor.
    type(app, "j");
    EXPECT_EQ(app.sidebar_selected, 1u);
    EXPECT_EQ(app.view, app::View::Dashboard);
    type(app, "J");
    EXPECT_EQ(app.sidebar_selected, 1u);
    // From entry 1, Up reaches 0 and the next Up wraps to 8, the last of nine entries; Enter there
    // opens Settings.
    press(app, KeyCode::Up);
    press(app, KeyCode::Up);
    EXPECT_EQ(app.sidebar_selected, 8u);
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.view, app::View::Settings);

    // A collapsed sidebar keeps the focus but ignores its keys.
    type(app, "`");
    EXPECT_TRUE(app.sidebar_collapsed);
    press(app, KeyCode::Down);
    EXPECT_EQ(app.sidebar_selected, 8u);
    type(app, "`");

    // Lower-case q quits and leaves stop_server_on_quit unset; capital Q quits and sets it.
    EXPECT_TRUE(type(app, "q"));
    EXPECT_FALSE(app.stop_server_on_quit);
    EXPECT_TRUE(type(app, "Q"));
    EXPECT_TRUE(app.stop_server_on_quit);
}

// Control-C quits from the unlock prompt and from a field being edited, and in neither case is its
// letter inserted.
TEST(Dispatcher, ControlCQuitsEverywhereAndNeverTypes) {
    const auto ctrl_c = KeyEvent::character('c', KeyModifiers::Control);
    app::App gate;  // the unlock prompt
    EXPECT_TRUE(press(gate, ctrl_c));
    EXPECT_TRUE(gate.passphrase_input.value.empty());

    app::App editing;
    signed_in(editing);
    editing.view = app::View::Wallet;
    editing.wallet_view.panel = app::WalletPanel::Send;
    editing.wallet_view.send_address_input.editing = true;
    EXPECT_FALSE(type(editing, "q"));  // plain text while a field is edited
    EXPECT_EQ(editing.wallet_view.send_address_input.value, "q");
    // The field still holds only the "q" typed before, so the chord was not typed as a 'c'.
    EXPECT_TRUE(press(editing, ctrl_c));
    EXPECT_EQ(editing.wallet_view.send_address_input.value, "q");
}

TEST(Dispatcher, SidebarDownWrapsAndKeepsTheEntryInView) {
    app::App app;
    signed_in(app);
    // With these scroll values, eight Downs bring the offset to 16, and the wrap back to entry 0
    // brings it to 1, so the viewport follows the cursor in both directions.
    app.sidebar_scroll = {0, 36, 20};
    for (int i = 0; i < 8; ++i) press(app, KeyCode::Down);
    EXPECT_EQ(app.sidebar_selected, 8u);
    EXPECT_EQ(app.sidebar_scroll.offset, 16);  // rows 33..35 end the viewport
    press(app, KeyCode::Down);
    EXPECT_EQ(app.sidebar_selected, 0u);
    EXPECT_EQ(app.sidebar_scroll.offset, 1);
}

// Esc closes the assign pop-up first, then the manage panel. Only when neither is open does it
// clear the notifications.
TEST(Dispatcher, EscClosesTheInnermostPartThenNotifications) {
    app::App app;
    signed_in(app);
    app.view = app::View::Domains;
    app.focus = app::FocusPanel::Center;
    app.domains_view.manage_open = true;
    app.domains_view.assign_open = true;
    app.add_notification(app::Notification::info("x"));
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.domains_view.assign_open);
    EXPECT_TRUE(app.domains_view.manage_open);
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.domains_view.manage_open);
    EXPECT_FALSE(app.notifications.empty());
    press(app, KeyCode::Esc);
    EXPECT_TRUE(app.notifications.empty());
}

TEST(PassphraseGate, EmptyMenuAndEsc) {
    app::App app;
    // Enter on an empty prompt sets the error, and the next typed character clears it. Tab opens
    // the login menu, where four Downs end at entry 2, not 4, so the menu stops at its end.
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.gate_error, "Passphrase cannot be empty");
    type(app, "a");
    EXPECT_FALSE(app.gate_error);
    press(app, KeyCode::Tab);
    EXPECT_TRUE(app.login_menu_open);
    for (int i = 0; i < 4; ++i) press(app, KeyCode::Down);
    EXPECT_EQ(app.login_menu_selected, 2u);
    EXPECT_FALSE(press(app, KeyCode::Esc));  // closes only the menu
    EXPECT_FALSE(app.login_menu_open);
    EXPECT_TRUE(press(app, KeyCode::Esc));  // quits from the prompt
}

// The script gives, in order, a 200 without a token, a refusal, and a 200 with a token; the
// refresh and models routes serve the successful unlock.
TEST(PassphraseGate, UnlockWithoutTokenFailsAndTheGoodOneOpens) {
    Scripted peer(R"({
      "/api/wallet/unlock": [{"status": 200, "json": {"wallets_unlocked": 3}},
                             {"status": 400, "json": {"error": "Invalid passphrase"}},
                             {"status": 200, "json": {"wallets_unlocked": 2, "admin_token": "tok"}}],
      "/api/wallet/refresh": {"status": 200, "json": {}},
      "/api/models": {"status": 200, "json": {"data": [{"id": "m1"}, {"name": "no id"}]}}
    })");
    app::App app;
    type(app, "secret1");
    // A 200 lacking admin_token counts as a failed unlock: the gate stays, no token is stored, the
    // typed passphrase is wiped and no notification is added.
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.passphrase_gate);
    EXPECT_FALSE(app.admin_token);
    EXPECT_EQ(app.gate_error, "Unlock failed: Invalid response: no admin token in the reply");
    EXPECT_TRUE(app.passphrase_input.value.empty());
    EXPECT_TRUE(app.notifications.empty());

    type(app, "wrong1");
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.gate_error, "Unlock failed: Invalid passphrase");

    // The successful reply's wallets_unlocked count goes into the toast. The model list that
    // follows keeps only entries with an "id", so {"name": "no id"} is dropped and m1 is the
    // single model.
    type(app, "secret1");
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.passphrase_gate);
    EXPECT_EQ(app.admin_token, "tok");
    ASSERT_FALSE(app.notifications.empty());
    EXPECT_EQ(app.notifications.front().message, "Wallet unlocked (2 wallets)");
    ASSERT_EQ(app.inference_view.models.size(), 1u);
    EXPECT_EQ(app.inference_view.models[0].name, "m1");
    EXPECT_TRUE(app.inference_view.loaded);
}

// validate_new_passphrase returns the rule text when it refuses and nothing when it accepts, so !r
// is the ok flag. "12345" is too short and "abcdef" has no digit. Length is counted in characters,
// not bytes: the accented case is eleven bytes but six characters, and it passes.
TEST(Onboarding, PassphraseRule) {
    const char* rule = "Passphrase must be at least 6 characters and contain at least 1 number";
    struct Case {
        const char* text;
        bool ok;
    };
    for (auto c : {Case{"abcdef", false}, Case{"12345", false}, Case{"abcde1", true}, Case{"", false},
                   Case{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                        "1",
                        true},  // five accented letters and a digit
                   Case{"\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91", false}}) {
        auto r = input::validate_new_passphrase(c.text);
        EXPECT_EQ(!r, c.ok) << c.text;
        if (r) {
            EXPECT_EQ(*r, rule);
        }
    }
}

TEST(Onboarding, WelcomeKeysAndShownSeed) {
    app::App app;
    app.onboarding = true;
    // An unbound key such as 'x' leaves the welcome step alone; capital C opens step 1, where
    // Enter on an empty passphrase shows the rule, Esc returns to 0 and 'i' opens step 3.
    type(app, "x");
    EXPECT_EQ(app.onboarding_step, 0);
    type(app, "C");
    EXPECT_EQ(app.onboarding_step, 1);
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.gate_error, "Passphrase must be at least 6 characters and contain at least 1 number");
    press(app, KeyCode::Esc);
    EXPECT_EQ(app.onboarding_step, 0);
    type(app, "i");
    EXPECT_EQ(app.onboarding_step, 3);
    type(app, "word");
    press(app, KeyCode::Esc);
    EXPECT_EQ(app.onboarding_step, 0);
    EXPECT_TRUE(app.seed_phrase_input.value.empty());  // wiped on close

    // Step 2 holds a revealed phrase. Esc cannot leave it, while Enter finishes onboarding, drops
    // the phrase, clears the gate and shows the intro.
    app.onboarding_step = 2;
    app.revealed_mnemonic.emplace().assign("abandon ability");
    press(app, KeyCode::Esc);  // the phrase cannot be skipped
    EXPECT_EQ(app.onboarding_step, 2);
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.passphrase_gate);
    EXPECT_FALSE(app.revealed_mnemonic);
    EXPECT_TRUE(app.intro_open);
    press(app, KeyCode::Esc);
    EXPECT_TRUE(app.disclaimer_open);
    // While the disclaimer is open it takes every key, so the sidebar selection stays at 0.
    press(app, KeyCode::Down);  // never reaches the view beneath
    EXPECT_EQ(app.sidebar_selected, 0u);
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.disclaimer_open);
    EXPECT_TRUE(type(app, "q"));
    // After the intro and disclaimer are closed, Esc on the main screen does not quit, unlike Esc
    // at the unlock prompt.
    EXPECT_TRUE(press(app, KeyCode::Esc) == false);
}

TEST(Modals, ImportAndExportFieldsAreWipedOnClose) {
    app::App app;
    signed_in(app);
    app.import_modal_open = true;
    // Typing goes to the seed field and Tab moves to the new passphrase field; Esc closes the
    // modal and wipes both fields.
    type(app, "abandon");
    press(app, KeyCode::Tab);
    type(app, "pass12");
    EXPECT_EQ(app.new_passphrase_input.value.view(), "pass12");
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.import_modal_open);
    EXPECT_TRUE(app.seed_phrase_input.value.empty());
    EXPECT_TRUE(app.new_passphrase_input.value.empty());

    app.export_modal_open = true;
    // In the export modal, typing goes to the confirm field, which Esc also wipes.
    type(app, "pass12");
    press(app, KeyCode::Esc);
    EXPECT_TRUE(app.confirm_passphrase_input.value.empty());

    app.seed_modal_open = true;
    app.revealed_mnemonic.emplace().assign("abandon ability");
    // Enter on the seed modal closes it and drops the revealed phrase.
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.seed_modal_open);
    EXPECT_FALSE(app.revealed_mnemonic);
}

TEST(Modals, SeedImportSucceedsFromTheLoginMenu) {
    Scripted peer(R"({
      "/api/wallet/import-seed": [{"status": 200, "json": {"address": "0x1234567890abcdef1234567890abcdef12345678"}},
                                  {"status": 200, "json": {"address": "0x1234567890abcdef1234567890abcdef12345678",
                                                           "admin_token": "tok"}}],
      "/api/wallet/refresh": {"status": 200, "json": {}},
      "/api/models": {"status": 500, "body": ""}
    })");
    app::App app;
    app.login_menu_open = true;
    // Entry 1 of the login menu opens the import modal. Enter with an empty seed is refused
    // locally with "Seed phrase is required".
    app.login_menu_selected = 1;
    press(app, KeyCode::Enter);
    ASSERT_TRUE(app.import_modal_open);
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.import_error, "Seed phrase is required");
    type(app, "abandon abandon");
    press(app, KeyCode::Tab);
    type(app, "pass12");
    press(app, KeyCode::Enter);  // a reply without a token is no success
    EXPECT_EQ(app.import_error, "Seed phrase import failed: Invalid response: no admin token in the reply");
    EXPECT_TRUE(app.passphrase_gate);
    // The second reply holds a token: the modal closes, the gate lifts, no intro opens and both
    // fields are wiped. The /api/models 500 does not undo the import.
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.import_modal_open);
    EXPECT_FALSE(app.passphrase_gate);
    EXPECT_FALSE(app.intro_open);
    EXPECT_TRUE(app.seed_phrase_input.value.empty());
    EXPECT_TRUE(app.new_passphrase_input.value.empty());
    bool found = false;
    // The toast shortens the address to its first eight and last four characters, so
    // "0x1234567890abcdef...12345678" shows as "0x123456...5678".
    for (auto& n : app.notifications) found = found || n.message == "Seed imported, main wallet: 0x123456...5678";
    EXPECT_TRUE(found);
}

TEST(Modals, ExternalLoginOpensOnlyWebLinks) {
    app::App app;
    app.external_login_open = true;
    // Enter on a link that is not http or https opens nothing and adds one failure notification.
    // Esc then closes the modal, clears login_url and leaves login_generation at 1.
    app.login_url = "file:///etc/passwd";
    press(app, KeyCode::Enter);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].message, "Failed to open URL: not an http or https link");
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.external_login_open);
    EXPECT_TRUE(app.login_url.empty());
    EXPECT_EQ(app.login_generation->load(), 1u);
}

}  // namespace
}  // namespace vantelle
