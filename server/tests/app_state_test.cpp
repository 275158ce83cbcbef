/*
 * Checks how AppState persists to state.json under a temporary home, and how it builds the UI
 * snapshot sent to clients. Each file test creates a TempHome, so that load_or_default and save
 * read and write runtime()/state.json apart from other tests. Load and save return expected-style
 * results whose error message joins context layers with " || ", from the outermost step inward.
 * The snapshot tests take an AppState through to_ui_state to a value tree, a declared-order string
 * and a sorted direct text, and require the three to agree. One test runs the snapshot coroutine
 * on an io_context to check that the SharedState read lock is released before the caller
 * continues.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "state/json_text.hpp"
#include "state/shared.hpp"
#include "test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

using namespace vantelle_server::state;
using test_support::LogCapture;
using test_support::read_all;
using test_support::TempHome;
using test_support::write_all;

namespace {
// Builds a transfer record whose amount, hash suffix and timestamp offset all come from n. For
// example, tx(3) has amount "3", hash "0x3" and timestamp 1700000003. Two records therefore
// compare equal only when they were built from the same n.
TransactionRecord tx(int n) {
    TransactionRecord r;
    r.transaction_type = TransactionType::Transfer;
    r.amount = std::to_string(n);
    r.token = "USDT";
    r.from_label = "Main Wallet";
    r.to_label = "Agent 1";
    r.transaction_hash = "0x" + std::to_string(n);
    r.timestamp = 1700000000 + n;
    return r;
}
}  // namespace

// With no state.json present, loading gives a default AppState rather than an error.
TEST(AppStateFileTest, FirstStartUsesDefaultsAndWritesNothing) {
    TempHome home;
    auto s = AppState::load_or_default();
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->settings, Settings{});
    EXPECT_EQ(s->settings.network, "base");
    EXPECT_EQ(s->settings.active_theme, "ayu");
    EXPECT_EQ(s->settings.metrics_window, "24H");
    EXPECT_EQ(s->settings.metrics_chart_preset, "all");
    EXPECT_TRUE(s->transactions.empty());
    EXPECT_TRUE(s->pending_purchases.empty());
    EXPECT_FALSE(s->has_seen_points_earned_modal);
    // Loading alone creates no file; the file appears only once save is called.
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/state.json"));
}

// Only the stored fields are persisted, as two-space indented JSON with no trailing newline.
// Settings comes first, then pending_purchases, transactions and has_seen_points_earned_modal in
// that order.
TEST(AppStateFileTest, SaveWritesPrettyFileInKeyOrderAndLoadsBack) {
    TempHome home;
    AppState s;
    s.settings.network = "bsc";
    s.settings.mining_device_id = "dev-1";
    s.transactions = {tx(1)};
    PendingPurchase p;
    p.transaction_hash = "0xabc";
    p.token = "USDT";
    p.amount = "10";
    p.chain_id = 56;
    p.timestamp = 5;
    s.pending_purchases = {p};
    s.has_seen_points_earned_modal = true;
    s.master_key = "secret-backend-key";
    s.admin_tokens.insert("admin-token-value");
    ASSERT_TRUE(s.save());

    auto text = read_all(home.runtime() + "/state.json");
    // The first 16 characters are the brace, a newline, two spaces and the quoted settings key
    // with its colon and space. This pins both the indentation and settings as the first key.
    EXPECT_EQ(text.substr(0, 16), "{\n  \"settings\": ");
    EXPECT_NE(text.back(), '\n');
    auto k1 = text.find("\n  \"pending_purchases\"");
    auto k2 = text.find("\n  \"transactions\"");
    auto k3 = text.find("\n  \"has_seen_points_earned_modal\": true");
    // A failed find returns npos, the largest size_t. Requiring k3 != npos together with k1 < k2 <
    // k3 therefore proves that all three keys are present and in order.
    EXPECT_TRUE(k1 < k2 && k2 < k3 && k3 != std::string::npos);
    // Run-time data never reaches the disk.
    EXPECT_EQ(text.find("secret-backend-key"), std::string::npos);
    EXPECT_EQ(text.find("admin-token-value"), std::string::npos);

    auto loaded = AppState::load_or_default();
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Both sides are cut down to the AppStateData base, so only the persisted part must
    // round-trip. The run-time members are checked separately below.
    EXPECT_EQ(static_cast<const AppStateData&>(*loaded), static_cast<const AppStateData&>(s));
    // A restart starts locked, with no tokens and no backend data.
    EXPECT_FALSE(loaded->master_key);
    EXPECT_TRUE(loaded->admin_tokens.empty());
    EXPECT_FALSE(loaded->session_active);
}

// Each text is written as state.json and loaded on its own. Extra keys and extra array items are
// ignored, and an array whose first item is the settings object is accepted. A missing settings,
// an empty array, a duplicate key, a null where a list or string belongs, and non-object text all
// refuse to load. Every accepted case ends with default settings.
TEST(AppStateFileTest, ReadingRules) {
    struct Case {
        const char* text;
        bool loads;
    };
    const Case cases[] = {
        {R"({"settings":{}})", true},
        {R"({"settings":{},"other":[1,{"x":2}]})", true},
        {R"([{}])", true},
        {R"([{}, [], [], true])", true},
        {R"({})", false},  // settings is required
        {R"([])", false},
        {R"({"settings":{},"settings":{}})", false},
        {R"({"settings":{},"transactions":null})", false},
        {R"({"settings":{"network":null}})", false},
        {"not json", false},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        // A fresh TempHome for each case keeps one case's file from being seen by the next.
        TempHome home;
        write_all(home.runtime() + "/state.json", c.text);
        auto s = AppState::load_or_default();
        EXPECT_EQ(s.has_value(), c.loads) << c.text;
        if (c.loads) {
            EXPECT_EQ(s->settings, Settings{}) << c.text;
        }
    }
}

// A malformed file makes start-up fail instead of falling back to defaults, and the file is left
// untouched. The message stacks its contexts from outer to inner: the state.json step, the file
// read with its full path, the string parse, and finally the field error with line and column.
TEST(AppStateFileTest, DamagedFileStopsStartWithContextsAndIsLeftAlone) {
    TempHome home;
    auto path = home.runtime() + "/state.json";
    write_all(path, "{}");
    auto s = AppState::load_or_default();
    ASSERT_FALSE(s);
    EXPECT_EQ(*s.error().message,
              "loading state.json || could not parse JSON from file `" + path +
                  "` || could not parse JSON string || missing field `settings` at line 1 column 2");
    EXPECT_EQ(read_all(path), "{}");
}

TEST(AppStateFileTest, UnreadableFileStopsStart) {
    // Root bypasses permission bits, so mode 0 would not make the read fail; the case is skipped
    // for root.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempHome home;
    auto path = home.runtime() + "/state.json";
    write_all(path, R"({"settings":{}})");
    ::chmod(path.c_str(), 0);
    auto s = AppState::load_or_default();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message->starts_with("loading state.json || ")) << *s.error().message;
}

// Unknown keys, both at the top level and inside settings, are accepted on load but not kept. The
// next save therefore rewrites the file without them.
TEST(AppStateFileTest, OtherTopLevelKeysVanishAtNextSave) {
    TempHome home;
    auto path = home.runtime() + "/state.json";
    write_all(path, R"({"settings":{"bogus":1},"legacy":true})");
    auto s = AppState::load_or_default();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->save());
    auto text = read_all(path);
    EXPECT_EQ(text.find("legacy"), std::string::npos);
    EXPECT_EQ(text.find("bogus"), std::string::npos);
}

// Save fails when a directory sits at the target path. The error carries the saving context and
// the full path, and the in-memory change is not rolled back.
TEST(AppStateFileTest, SaveFailureIsReportedAndMemoryKeepsTheChange) {
    TempHome home;
    // A directory standing where the file should go cannot be replaced.
    std::filesystem::create_directories(home.runtime() + "/state.json");
    AppState s;
    s.settings.network = "polygon";
    auto r = s.save();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message->starts_with("saving state.json || could not write JSON to file `" + home.runtime() +
                                               "/state.json` || "))
        << *r.error().message;
    EXPECT_EQ(s.settings.network, "polygon");
}

// record_transaction puts the new record at the front and caps the list at 50. Starting from 49
// records, the list just grows to 50. Starting from 50, the oldest record, tx(1), is dropped and
// tx(2) becomes last. The fresh load shows that the call also saves.
TEST(AppStateFileTest, RecordTransactionKeepsNewestFifty) {
    TempHome home;
    for (std::size_t start : {49u, 50u}) {
        AppState s;
        // Counting down from start to 1 puts the highest, newest number first, which matches the
        // newest-first order that record_transaction keeps.
        for (std::size_t i = start; i >= 1; --i) s.transactions.push_back(tx(static_cast<int>(i)));  // newest first
        s.record_transaction(tx(1000));
        ASSERT_EQ(s.transactions.size(), 50u) << start;
        EXPECT_EQ(s.transactions.front(), tx(1000));
        EXPECT_EQ(s.transactions.back(), tx(start == 50 ? 2 : 1));  // the oldest went when full
        auto loaded = AppState::load_or_default();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->transactions, s.transactions);
    }
}

// When the save inside record_transaction fails, the record stays in memory and the error is only
// logged with a General code, never returned.
TEST(AppStateFileTest, RecordTransactionSaveFailureIsLoggedNotReturned) {
    TempHome home;
    std::filesystem::create_directories(home.runtime() + "/state.json");
    LogCapture log;
    AppState s;
    s.record_transaction(tx(7));
    EXPECT_EQ(s.transactions.size(), 1u);
    EXPECT_TRUE(log.contains("Failed to persist transaction: || CODE: General || Message: `saving state.json"))
        << log.text();
}

// An empty HOME triggers the password-database lookup. The exact error text is therefore checked
// only when no home directory can be found at all; a successful load is also accepted.
TEST(AppStateFileTest, NoHomeDirectoryErrorPassesThrough) {
    TempHome home;
    test_support::ScopedEnv empty_home("HOME", "");
    // An empty HOME falls back to the password database, so only check the
    // error path when that has no entry either.
    auto s = AppState::load_or_default();
    if (!s) {
        EXPECT_EQ(*s.error().message, "could not determine home directory");
    }
}

// ---- snapshot ----------------------------------------------------------------

TEST(UiStateTest, FreshStateSnapshot) {
    // A default AppState gives a snapshot with 22 keys: empty strings for text amounts, zero
    // points, a null external address, false flags, empty lists, a zero runway and an empty window
    // name.
    AppState s;
    auto ui = s.to_ui_state();
    auto v = ui_state_to_value(ui);
    EXPECT_EQ(v.size(), 22u);
    EXPECT_EQ(v["credits_balance"], "");
    EXPECT_EQ(v["news_hourly_cost"], "");
    EXPECT_EQ(v["update_version"], "");
    EXPECT_EQ(v["points_balance"], 0);
    EXPECT_TRUE(v["external_address"].is_null());
    for (auto k :
         {"feeds_active", "backend_connected", "session_active", "show_points_earned_modal", "show_update_modal"})
        EXPECT_EQ(v[k], false) << k;
    for (auto k : {"wallets", "transactions", "credit_transactions", "pending_purchases", "domains", "news_items"})
        EXPECT_EQ(v[k], nlohmann::json::array()) << k;
    EXPECT_EQ(v["metrics"]["runway_hours"], 0.0);
    EXPECT_EQ(v["metrics_time_series"]["window"], "");
    EXPECT_EQ(ui.settings, Settings{});
}

// ui_state_to_string writes keys in declared order, with settings starting at cold_wallet_address
// and theme at background. ui_state_to_value gives a tree whose dump is sorted at every level.
// Both forms parse to the same values.
TEST(UiStateTest, BothKeyOrders) {
    AppState s;
    vantelle_server::wallet::WalletListEntry w;
    w.id = "wallet-0";
    w.label = "Main Wallet";
    w.address = "0x1";
    w.balances = {{"USDT", "1.5"}};
    s.wallets = {w};
    auto ui = s.to_ui_state();

    const std::vector<std::string> declared{
        "credits_balance", "special_credits",     "points_balance",           "feeds_active",
        "settings",        "backend_connected",   "session_active",           "external_address",
        "wallets",         "transactions",        "credit_transactions",      "pending_purchases",
        "domains",         "news_items",          "news_hourly_cost",         "domain_hourly_cost",
        "metrics",         "metrics_time_series", "show_points_earned_modal", "show_update_modal",
        "update_version",  "update_release_notes"};
    // ordered_json keeps keys in the order they appear in the text, which is what lets the written
    // order be read back here.
    auto direct = nlohmann::ordered_json::parse(ui_state_to_string(ui));
    std::vector<std::string> keys;
    for (auto& [k, _] : direct.items()) keys.push_back(k);
    EXPECT_EQ(keys, declared);
    EXPECT_EQ(direct["settings"].begin().key(), "cold_wallet_address");
    EXPECT_EQ(direct["settings"]["theme"].begin().key(), "background");

    // The plain json type stores objects in a sorted map, so its dump comes out in alphabetical
    // key order.
    auto sorted_text = ui_state_to_value(ui).dump();
    auto sorted = nlohmann::ordered_json::parse(sorted_text);
    keys.clear();
    for (auto& [k, _] : sorted.items()) keys.push_back(k);
    auto expect_sorted = declared;
    std::sort(expect_sorted.begin(), expect_sorted.end());
    EXPECT_EQ(keys, expect_sorted);
    EXPECT_EQ(sorted["settings"].begin().key(), "active_theme");
    EXPECT_EQ(std::prev(sorted["settings"].end()).key(), "video_mining_running");
    EXPECT_EQ(sorted["settings"]["theme"].begin().key(), "accent");
    // A wallet without a Solana address has no such key.
    EXPECT_FALSE(sorted["wallets"][0].contains("solana_address"));
    // Same values either way.
    EXPECT_EQ(nlohmann::json::parse(ui_state_to_string(ui)), nlohmann::json::parse(sorted_text));
}

// Only an unseen modal with a balance rising from 0 to 5 shows it. A seen modal, an unchanged
// balance, and a zero or negative balance all keep it hidden.
TEST(UiStateTest, PointsEarnedModal) {
    struct Case {
        std::int64_t previous, points;
        bool seen, expect;
    };
    const Case cases[] = {
        {0, 5, false, true}, {0, 5, true, false}, {5, 5, false, false}, {0, 0, false, false}, {0, -3, false, false},
    };
    for (const auto& c : cases) {
        AppState s;
        s.previous_points_balance = c.previous;
        s.points_balance = c.points;
        s.has_seen_points_earned_modal = c.seen;
        EXPECT_EQ(s.to_ui_state().show_points_earned_modal, c.expect) << c.previous << " " << c.points << " " << c.seen;
    }
}

// The modal depends on whether update_version holds a value, not on what it holds. An empty string
// is enough to show it, while release notes alone are not.
TEST(UiStateTest, UpdateModal) {
    AppState s;
    s.update_release_notes = "notes";
    EXPECT_FALSE(s.to_ui_state().show_update_modal);
    EXPECT_EQ(s.to_ui_state().update_release_notes, "notes");
    s.update_version = "";
    EXPECT_TRUE(s.to_ui_state().show_update_modal);
    EXPECT_EQ(s.to_ui_state().update_version, "");
    s.update_version = "1.2.3";
    EXPECT_EQ(s.to_ui_state().update_version, "1.2.3");
}

// The master key, admin tokens and session passphrase are all set, and none of them may appear
// anywhere in the serialized snapshot.
TEST(UiStateTest, SnapshotNeverCarriesSecrets) {
    AppState s;
    s.master_key = "mk-secret";
    s.admin_tokens.insert("admin-secret");
    s.session_passphrase.emplace("pass-secret");
    s.evm_addresses["wallet-0"] = "0xaddr";
    auto text = ui_state_to_string(s.to_ui_state());
    for (auto secret : {"mk-secret", "admin-secret", "pass-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The snapshot helper gives the lock back before the caller goes on to send.
TEST(UiStateTest, SnapshotReleasesTheReadLock) {
    // co_await snapshot yields the UI state. try_write inside the same coroutine succeeds only if
    // the read guard is already gone, so writer_ran would stay false if snapshot still held the
    // lock.
    SharedState shared;
    boost::asio::io_context io;
    bool writer_ran = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto ui = co_await snapshot(shared);
            // Still "sending": a writer must get in now.
            auto w = shared.try_write();
            writer_ran = w.has_value();
        },
        boost::asio::detached);
    // run returns once the only spawned coroutine finishes, so writer_ran is final when it is
    // checked.
    io.run();
    EXPECT_TRUE(writer_ran);
}

// The direct writer gives exactly the bytes of the value-tree route, in both
// key orders, for texts that need escaping and for every kind of value.
TEST(UiStateTest, DirectSortedTextMatchesValueDump) {
    AppState s;
    // The string mixes quotes, a backslash, a slash, every short escape, low control bytes, DEL
    // and multi-byte UTF-8 up to a four-byte character. Any difference in escaping between the
    // writers shows up here.
    s.credits_balance = "q\"uote \\ back / slash \b\f\n\r\t \x01\x1f \x7f ünï €𝄞";
    s.points_balance = -42;
    s.external_address = "0xext";
    s.update_version = "2.0";
    // The largest uint64 here and the smallest int64 below check that integer extremes print
    // identically in every writer.
    s.settings.erc20_gas_limit = 18446744073709551615ull;
    s.settings.cold_wallet_address = "";
    s.settings.tts_mining_models = {"a", "b\"c"};
    s.metrics.runway_hours = 12.25;
    // It is written as -max - 1 because the positive literal 9223372036854775808 does not fit in
    // long long.
    s.metrics.total_tokens_24h = -9223372036854775807ll - 1;
    s.metrics.cost_by_service = {{"chat", "1.5", -3}};
    // One item has its optional link absent and one has it present, covering both the null case
    // and the string case.
    s.news_items = {{"n1", 1, "c", "h", "s", "src", std::nullopt}, {"n2", 2, "c", "h", "s", "src", "https://x"}};
    s.domains = {{"d", "s", "s.x", 1, std::nullopt, true, "", false},
                 {"e", "t", "t.x", 2, 8080, false, "external", true}};
    s.transactions = {{TransactionType::Purchase, "1", "USDT", "a", "b", "0x", 3, TransactionStatus::Failed, "boom"}};
    s.credit_transactions = {{"purchase", "10", 3, std::nullopt}};
    vantelle_server::wallet::WalletListEntry w{
        "wallet-1", vantelle_server::wallet::WalletType::Agent, "Agent", "0x1", "Sol", {{"USDT", "1"}}};
    // A default-built second wallet covers empty strings and an empty balance list.
    s.wallets = {w, {}};
    HistoryBucket b;
    b.timestamp = 5;
    b.chat_cost = "0.1";
    s.metrics_time_series.window_buckets = {b, b};
    auto ui = s.to_ui_state();

    auto sorted = ui_state_sorted_text(ui);
    ASSERT_TRUE(sorted);
    // The direct sorted writer must match the value tree's dump byte for byte. The declared-order
    // string must match the generic serializer.
    EXPECT_EQ(*sorted, ui_state_to_value(ui).dump());
    EXPECT_EQ(ui_state_to_string(ui), quorral_utils::json::to_string(ui));
    // The envelope writes type, timestamp and payload in that order, and inserts the sorted text
    // as the payload without encoding it again.
    EXPECT_EQ(ui_state_envelope_text(ui, 77), R"({"type":"ui_state","timestamp":77,"payload":)" + *sorted + "}");

    // Text that is not UTF-8 cannot be written: the envelope carries null.
    s.news_hourly_cost = "\xff";
    // A lone 0xff byte is never valid UTF-8. The sorted writer therefore returns an empty result,
    // and the envelope falls back to a null payload instead of failing.
    auto bad = s.to_ui_state();
    EXPECT_FALSE(ui_state_sorted_text(bad));
    EXPECT_EQ(ui_state_envelope_text(bad, 1), R"({"type":"ui_state","timestamp":1,"payload":null})");
}
