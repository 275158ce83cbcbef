/*
 * Tests that user actions from UI clients are read strictly from JSON and then applied to
 * application state. read_user_action turns text into a UserAction, accepting a tagged object or
 * an array whose first element is the tag, and refuses with a message. AppState::handle_action
 * then changes settings, the metrics flag or the wallet session, saves settings to state.json
 * under the temporary home, and logs. Unlock goes through the wallet's unlock_from_action on
 * shared AppData, and websocket::parse_input reads the envelope around an action with the same
 * strictness. Most tests set up their own TempHome and LogCapture before the state they check.
 */
#include "state/user_action.hpp"

#include <gtest/gtest.h>

#include "app/app_data.hpp"
#include "app/websocket.hpp"
#include "state/app_state.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "wallet/routes.hpp"
#include "wallet/session.hpp"
#include "test_support.hpp"

using namespace vantelle_server::state;
using test_support::LogCapture;
using test_support::read_all;
using test_support::TempHome;
using test_support::write_all;

namespace {
// Reads text that must be accepted; a refusal is recorded as a test failure with the error's
// display text, and a default UserAction is returned so the test keeps running.
UserAction parse(const std::string& text) {
    auto a = read_user_action(text);
    EXPECT_TRUE(a) << text << ": " << (a ? "" : a.error().display());
    return a ? std::move(*a) : UserAction{};
}
}  // namespace

TEST(UserActionReadTest, AcceptedForms) {
    struct Case {
        const char* text;
        const char* type;
    };
    // Each text must parse to the named variant; the cases show that field order does not matter,
    // that the array form gives fields by position, and that fields the variant lacks, such as
    // "extra" or a "view" on Lock, are accepted.
    const Case cases[] = {
        {R"({"type":"Navigate","view":"Metrics"})", "Navigate"},
        {R"({"view":"Metrics","type":"Navigate"})", "Navigate"},  // tag after the fields
        {R"(["Navigate","Metrics"])", "Navigate"},
        {R"({"type":"UpdateSettings","settings":{}})", "UpdateSettings"},
        {R"({"type":"FundAgent","agent_wallet_id":"wallet-1","token":"USDT","amount":"5"})", "FundAgent"},
        {R"(["Withdraw","USDT","5"])", "Withdraw"},
        {R"({"type":"PurchaseCredits","token":"USDT","amount":"10"})", "PurchaseCredits"},
        {R"({"type":"SubscribeNews"})", "SubscribeNews"},
        {R"(["UnsubscribeNews"])", "UnsubscribeNews"},
        {R"({"type":"Unlock","passphrase":"pw"})", "Unlock"},
        {R"({"type":"Lock","view":"ignored"})", "Lock"},
        {R"({"type":"SetMetricsWindow","window":"7D","extra":[1,2]})", "SetMetricsWindow"},
        {R"({"type":"SetMetricsChartPreset","preset":"usage"})", "SetMetricsChartPreset"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).type_name(), c.type) << c.text;
    // Checks that values land in their fields and not just the tag: the array
    // ["Withdraw","USDT","5"] puts "5" in amount.
    auto nav = parse(R"({"view":"Metrics","type":"Navigate"})");
    EXPECT_EQ(std::get<action::Navigate>(nav.value).view, "Metrics");
    auto w = parse(R"(["Withdraw","USDT","5"])");
    EXPECT_EQ(std::get<action::Withdraw>(w.value).amount, "5");
}

TEST(UserActionReadTest, Refusals) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    // Each text must be refused with a message containing the fragment: tags are case-sensitive
    // ("lock"), a number is not taken for a string field, repeated keys are refused (including the
    // tag), an array needs exactly the variant's field count, and a nested settings object is
    // checked for its own required fields.
    const Case cases[] = {
        {R"({"view":"x"})", "missing field `type`"},
        {R"({"type":"lock"})", "unknown variant `lock`"},
        {R"({"type":"Withdraw","token":"USDT","amount":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"Withdraw","token":"USDT"})", "missing field `amount`"},
        {R"({"type":"Navigate","view":"a","view":"b"})", "duplicate field `view`"},
        {R"({"type":"Lock","type":"Lock"})", "duplicate field `type`"},
        {R"(["Withdraw","USDT"])", "invalid length 1, expected struct variant UserAction::Withdraw with 2 elements"},
        {R"(["Lock","extra"])", "trailing characters"},
        {R"(5)", "expected internally tagged enum UserAction"},
        {R"({"type":"UpdateSettings","settings":{"theme":{}}})", "missing field `background`"},
        {R"({"type":"UpdateSettings"})", "missing field `settings`"},
    };
    for (const auto& c : cases) {
        auto a = read_user_action(c.text);
        ASSERT_FALSE(a) << c.text;
        // The message is dereferenced, so every refusal here is expected to carry one.
        EXPECT_NE(a.error().message->find(c.error_part), std::string::npos) << c.text << " -> " << *a.error().message;
    }
}

TEST(UserActionTest, NavigateSetsMetricsFlagOnlyForExactName) {
    LogCapture log;
    AppState s;
    // Only the exact name "Metrics" sets metrics_view_active; "metrics" clears it, and moving to
    // any other view after Metrics clears it again.
    s.handle_action(parse(R"({"type":"Navigate","view":"Metrics"})"));
    EXPECT_TRUE(s.metrics_view_active);
    EXPECT_TRUE(log.contains("TUI navigated to: Metrics"));
    s.handle_action(parse(R"({"type":"Navigate","view":"metrics"})"));
    EXPECT_FALSE(s.metrics_view_active);
    s.handle_action(parse(R"({"type":"Navigate","view":"Metrics"})"));
    s.handle_action(parse(R"({"type":"Navigate","view":"Wallet"})"));
    EXPECT_FALSE(s.metrics_view_active);
}

// A client that knows only some keys must not reset the others (device ids,
// cold wallet, mining lists); the keys it sends replace the stored ones.
TEST(UserActionTest, UpdateSettingsKeepsKeysTheClientLeftOut) {
    TempHome home;
    AppState s;
    s.settings.cold_wallet_address = "0xcold";
    s.settings.mining_device_id = "dev-1";
    s.settings.boxes_device_id = "box-1";
    s.settings.chat_mining_models = {"m1"};
    s.settings.mining_auto_connect = false;
    // Four keys are sent, one of them as null; the fields set above were left out and must keep
    // their values.
    s.handle_action(parse(
        R"({"type":"UpdateSettings","settings":{"network":"polygon","custom_rpc_url":null,"active_theme":"carbon","erc20_gas_limit":90000}})"));
    EXPECT_EQ(s.settings.network, "polygon");
    EXPECT_EQ(s.settings.active_theme, "carbon");
    EXPECT_EQ(s.settings.erc20_gas_limit, 90000u);
    EXPECT_EQ(s.settings.cold_wallet_address, "0xcold");
    EXPECT_EQ(s.settings.mining_device_id, "dev-1");
    EXPECT_EQ(s.settings.boxes_device_id, "box-1");
    EXPECT_EQ(s.settings.chat_mining_models, std::vector<std::string>{"m1"});
    EXPECT_FALSE(s.settings.mining_auto_connect);
    // Saved.
    auto loaded = AppState::load_or_default();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings, s.settings);
    // A key sent as null clears it.
    s.handle_action(parse(R"({"type":"UpdateSettings","settings":{"cold_wallet_address":null}})"));
    EXPECT_FALSE(s.settings.cold_wallet_address);
    EXPECT_EQ(s.settings.mining_device_id, "dev-1");
}

TEST(UserActionTest, UpdateSettingsRefusesUnknownNetwork) {
    TempHome home;
    LogCapture log;
    AppState s;
    s.settings.network = "bsc";
    // Each name is refused, and the whole update is dropped with it: network stays "bsc", the "x"
    // theme is not applied so active_theme keeps "ayu", and no state.json is written.
    for (auto bad : {"Ethereum", "Base", "", "mainnet"}) {
        s.handle_action(parse(std::string(R"({"type":"UpdateSettings","settings":{"active_theme":"x","network":")") +
                              bad + "\"}}"));
        EXPECT_EQ(s.settings.network, "bsc") << bad;
        EXPECT_EQ(s.settings.active_theme, "ayu") << "a refused update changes nothing";
    }
    EXPECT_TRUE(log.contains("unknown network 'Ethereum'"));
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/state.json"));
}

TEST(UserActionTest, UpdateSettingsSaveFailureKeepsMemory) {
    TempHome home;
    // A directory at the state.json path makes saving fail; the new network is still kept in
    // memory and the failure is logged with the error's code and message.
    std::filesystem::create_directories(home.runtime() + "/state.json");
    LogCapture log;
    AppState s;
    s.handle_action(parse(R"({"type":"UpdateSettings","settings":{"network":"monad"}})"));
    EXPECT_EQ(s.settings.network, "monad");
    EXPECT_TRUE(log.contains("Failed to save settings: || CODE: General || Message: `saving state.json"));
}

TEST(UserActionTest, MetricsWindowAndPresetChecks) {
    TempHome home;
    struct Case {
        const char* action;
        const char* window;
        const char* preset;
        const char* log;
    };
    // Each case gives the window and preset expected after handling and the log line expected; a
    // null log means the value was refused, so nothing is saved or logged and the defaults "24H"
    // and "all" remain. "24h" and "Usage" show the check is case-sensitive.
    const Case cases[] = {
        {R"({"type":"SetMetricsWindow","window":"7D"})", "7D", "all", "Metrics window set to 7D"},
        {R"({"type":"SetMetricsWindow","window":"24h"})", "24H", "all", nullptr},
        {R"({"type":"SetMetricsWindow","window":"2D"})", "24H", "all", nullptr},
        {R"({"type":"SetMetricsChartPreset","preset":"usage"})", "24H", "usage", "Metrics chart preset set to usage"},
        {R"({"type":"SetMetricsChartPreset","preset":"Usage"})", "24H", "all", nullptr},
    };
    for (const auto& c : cases) {
        // Removing state.json first lets its existence afterwards tell whether this one action
        // saved.
        std::filesystem::remove(home.runtime() + "/state.json");
        LogCapture log;
        AppState s;
        s.handle_action(parse(c.action));
        EXPECT_EQ(s.settings.metrics_window, c.window) << c.action;
        EXPECT_EQ(s.settings.metrics_chart_preset, c.preset) << c.action;
        bool saved = std::filesystem::exists(home.runtime() + "/state.json");
        EXPECT_EQ(saved, c.log != nullptr) << c.action;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.action;
        } else {
            EXPECT_EQ(log.text(), "") << c.action;
        }
    }
}

TEST(UserActionTest, LoggingOnlyActionsChangeNothing) {
    TempHome home;
    struct Case {
        const char* action;
        const char* log;
    };
    // These actions only log a line: transactions stay empty, the state equals a default one, and
    // no state.json appears.
    const Case cases[] = {
        {R"({"type":"FundAgent","agent_wallet_id":"wallet-2","token":"USDT","amount":"3"})",
         "Fund agent wallet-2 with 3 USDT"},
        {R"({"type":"Withdraw","token":"ETH","amount":"0.1"})", "Withdraw 0.1 ETH to cold wallet"},
        {R"({"type":"PurchaseCredits","token":"USDT","amount":"25"})", "Purchase $25 credits with USDT"},
        {R"({"type":"SubscribeNews"})", "Subscribe to news feed"},
        {R"({"type":"UnsubscribeNews"})", "Unsubscribe from news feed"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        AppState s;
        s.handle_action(parse(c.action));
        EXPECT_TRUE(log.contains(c.log)) << c.action;
        EXPECT_TRUE(s.transactions.empty());
        // The cast compares only the AppStateData base with a default-built one.
        EXPECT_EQ(static_cast<const AppStateData&>(s), AppStateData{});
    }
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/state.json"));
}

namespace {
// Fills every part that Lock is expected to clear, plus one wallet, so tests can see which parts
// survive.
void open_fake_session(AppState& s) {
    vantelle_server::wallet::WalletSession session;
    session.evm_keys["wallet-0"] = {1, 2, 3};
    session.evm_addresses["wallet-0"] = "0xabc";
    session.solana_keys["wallet-0"] = {4, 5};
    session.solana_addresses["wallet-0"] = "Sol1";
    session.seed.emplace();
    s.open_wallet_session(std::move(session));
    s.session_passphrase.emplace("pw");
    s.master_key = "mk";
    s.external_address = "0xexternal";
    s.admin_tokens = {"t1", "t2"};
    s.wallets.push_back({});
}
}  // namespace

TEST(UserActionTest, LockClosesTheSessionButKeepsWallets) {
    // Runs once with an open session and once with none; either way Lock logs and clears keys,
    // addresses, seed, passphrase, master key, external address and tokens, while the wallet list
    // keeps its one entry when there was one.
    for (bool open : {true, false}) {
        LogCapture log;
        AppState s;
        if (open) open_fake_session(s);
        s.handle_action(parse(R"({"type":"Lock"})"));
        EXPECT_TRUE(log.contains("Locking wallet session"));
        EXPECT_TRUE(s.evm_keys.empty() && s.evm_addresses.empty() && s.solana_keys.empty() &&
                    s.solana_addresses.empty());
        EXPECT_FALSE(s.seed);
        EXPECT_FALSE(s.session_passphrase);
        EXPECT_FALSE(s.master_key);
        EXPECT_FALSE(s.external_address);
        EXPECT_FALSE(s.session_active);
        EXPECT_TRUE(s.admin_tokens.empty());
        EXPECT_EQ(s.wallets.size(), open ? 1u : 0u);
    }
}

// The Unlock action goes to the wallet, as the unlock route does.
TEST(UserActionTest, UnlockWithoutSeedFileOpensNothing) {
    TempHome home;
    LogCapture log;
    // The braces end the write guard before the unlock runs and before the state is read back.
    auto app = vantelle_server::AppData::make(std::make_shared<SharedState>(), vantelle_server::ServerMode::Tui);
    {
        auto s = app->state->try_write();
        (*s)->master_key = "external-mk";
        (*s)->external_address = "0xexternal";
        (*s)->admin_tokens = {"t"};
    }
    // run_sync drives the unlock to its end. With no seed.json it fails early: the session stays
    // closed and the master key, address and token set above remain.
    test_support::run_sync(
        vantelle_server::wallet::unlock_from_action(*app, vantelle_server::wallet::SecretString("pw")));
    EXPECT_TRUE(log.contains("Unlock wallet session requested"));
    EXPECT_TRUE(log.contains("Unlock failed: no seed phrase found"));
    auto s = app->state->try_read();
    EXPECT_FALSE((*s)->session_active);
    EXPECT_EQ((*s)->master_key, "external-mk");
    EXPECT_EQ((*s)->external_address, "0xexternal");
    EXPECT_EQ((*s)->admin_tokens.size(), 1u);
}

TEST(UserActionTest, FailedUnlockClosesTheSessionAndKeepsTheRest) {
    TempHome home;
    // An empty JSON object as the seed file makes the unlock fail after a session was opened; the
    // failure clears keys, addresses and seed but keeps passphrase, master key, external address,
    // tokens and wallets.
    write_all(home.runtime() + "/seed.json", "{}");  // cannot be opened with this passphrase
    LogCapture log;
    auto app = vantelle_server::AppData::make(std::make_shared<SharedState>(), vantelle_server::ServerMode::Tui);
    open_fake_session(**app->state->try_write());
    test_support::run_sync(
        vantelle_server::wallet::unlock_from_action(*app, vantelle_server::wallet::SecretString("wrong")));
    EXPECT_TRUE(log.contains("Unlock failed: "));
    auto guard = app->state->try_read();
    const AppState& s = **guard;
    EXPECT_FALSE(s.session_active);
    EXPECT_TRUE(s.evm_keys.empty() && s.evm_addresses.empty() && s.solana_keys.empty() && s.solana_addresses.empty());
    EXPECT_FALSE(s.seed);
    EXPECT_TRUE(s.session_passphrase);
    EXPECT_EQ(s.master_key, "mk");
    EXPECT_EQ(s.external_address, "0xexternal");
    EXPECT_EQ(s.admin_tokens.size(), 2u);
    EXPECT_EQ(s.wallets.size(), 1u);
}

// (5) An envelope and its payload are read by the same strict reader.
TEST(UserActionTest, InputEnvelopesAreReadStrictly) {
    LogCapture log;
    using vantelle_server::websocket::parse_input;
    // The envelope has type, timestamp and payload; parse_input returns the action read from the
    // payload.
    auto ok = parse_input(R"({"type":"user_action","timestamp":1,"payload":{"type":"Navigate","view":"A"}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<action::Navigate>(ok->value).view, "A");
    // Duplicate keys are refused inside the payload and in the envelope itself, and a bare action
    // without an envelope is refused too.
    for (const char* bad : {
             R"({"type":"user_action","timestamp":1,"payload":{"type":"Navigate","view":"A","view":"B"}})",
             R"({"type":"user_action","timestamp":1,"timestamp":2,"payload":{"type":"Lock"}})",
             R"({"type":"Navigate","view":"A","view":"B"})",
         })
        EXPECT_FALSE(parse_input(bad)) << bad;
    // Only the log line for the payload's refusal is checked.
    EXPECT_TRUE(log.contains("Invalid user action in envelope payload: "));
}

// Outside text in a log line cannot start a line of its own.
TEST(UserActionTest, ControlCharactersInLoggedTextAreEscaped) {
    TempHome home;
    LogCapture log;
    AppState s;
    // The view string holds an escaped newline followed by text shaped like a separate log record.
    s.handle_action(
        parse("{\"type\":\"Navigate\",\"view\":\"Wallet\\n2026-01-01T00:00:00.000000Z  INFO vantelle_server::wallet: "
              "Seed phrase initialized, main wallet: 0xFORGED\"}"));
    std::string text = log.text();
    // The log must show the newline as a backslash and n, and the raw newline followed by that
    // record text must not appear, so the text stays on the navigation line.
    EXPECT_NE(text.find("TUI navigated to: Wallet\\n2026-01-01"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n2026-01-01T00:00:00.000000Z  INFO"), std::string::npos) << text;
}
