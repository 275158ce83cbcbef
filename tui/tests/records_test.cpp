// The client's record readers: required keys, defaults, types, array forms,
// enumerations and the last-value rule for repeated keys.
#include <gtest/gtest.h>

#include <functional>

#include "records/read.hpp"
#include "records/ui_state.hpp"

using namespace vantelle::app;
using vantelle::records::read_text;

namespace {

// A case holds a deferred reading, so each read_text call runs inside the loop, where its result
// can be compared and the case named on failure.
struct Case {
    const char* name;
    std::function<bool()> reads;  // true when the text reads
    bool ok;
};

template <class T>
std::function<bool()> reads(std::string text) {
    // The text is moved into the closure. The reading counts as accepted when read_text<T> yields
    // a value.
    return [text = std::move(text)] { return read_text<T>(text).has_value(); };
}

// A minimal snapshot with `extra` members added.
std::string snapshot(const std::string& extra) {
    // Produces the two members a snapshot requires, followed by the extra members after a comma.
    // An empty extra adds nothing.
    return R"({"feeds_active":false,"backend_connected":true)" + (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace

// Wallets need a balances member, though it may be empty. Balances must be text, but the text is
// not checked as a number. Unknown members are skipped even when nested. The array form is
// positional, and four wallet elements are too few. Transaction status is case-sensitive.
// transaction_type accepts a known name or a single-key object whose value is null, and every
// other shape fails.
TEST(RecordReadTest, AcceptsAndRefusesByTheReadingRules) {
    // Further rules shown by the cases: pending purchases need timestamp and retries, with retries
    // fitting in 32 bits. Domain ports must be integers from 0 to 65535, so 80.0 fails.
    // total_requests_24h is unsigned but total_tokens_24h may be negative, and bucket counts
    // refuse 12.0. Typed members refuse null. A snapshot needs boolean feeds_active and
    // backend_connected, and a failing nested record fails the whole snapshot.
    const std::vector<Case> cases = {
        // Wallets and balances.
        {"wallet without balances", reads<WalletEntry>(R"({"id":"a","wallet_type":"Main","label":"l","address":"x"})"),
         false},
        {"wallet with empty balances",
         reads<WalletEntry>(R"({"id":"a","wallet_type":"Main","label":"l","address":"x","balances":[]})"), true},
        {"balance as number", reads<TokenBalance>(R"({"token":"USDT","balance":1.5})"), false},
        {"balance not a number text", reads<TokenBalance>(R"({"token":"USDT","balance":"abc"})"), true},
        {"wallet unknown key skipped",
         reads<WalletEntry>(
             R"({"id":"a","wallet_type":"Main","label":"l","address":"x","balances":[],"solana_address":{"x":[1]}})"),
         true},
        {"wallet array of 5", reads<WalletEntry>(R"(["a","Main","l","x",[["USDT","1"]]])"), true},
        {"wallet array of 4", reads<WalletEntry>(R"(["a","Main","l","x"])"), false},
        // Transactions and their enumerations.
        {"tx minimal",
         reads<TransactionRecord>(
             R"({"transaction_type":"Fund","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         true},
        {"tx status wrong case",
         reads<TransactionRecord>(
             R"({"transaction_type":"Fund","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1,"status":"confirmed"})"),
         false},
        {"tx type object null",
         reads<TransactionRecord>(
             R"({"transaction_type":{"Fund":null},"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         true},
        {"tx type object 1",
         reads<TransactionRecord>(
             R"({"transaction_type":{"Fund":1},"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         false},
        {"tx type empty object",
         reads<TransactionRecord>(
             R"({"transaction_type":{},"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         false},
        {"tx type two keys",
         reads<TransactionRecord>(
             R"({"transaction_type":{"Fund":null,"Refund":null},"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         false},
        {"tx type number",
         reads<TransactionRecord>(
             R"({"transaction_type":3,"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         false},
        {"tx type unknown",
         reads<TransactionRecord>(
             R"({"transaction_type":"Gift","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1})"),
         false},
        {"tx array of 7", reads<TransactionRecord>(R"(["Refund","1","USDT","a","b","h",5])"), true},
        // Credit movements.
        {"credit status null", reads<CreditTransactionEntry>(R"({"tx_type":"Purchase","amount":"1","status":null})"),
         true},
        {"credit timestamp fraction",
         reads<CreditTransactionEntry>(R"({"tx_type":"Purchase","amount":"1","timestamp":1.5})"), false},
        {"credit array of two", reads<CreditTransactionEntry>(R"(["Purchase","-1"])"), true},
        {"credit array of one", reads<CreditTransactionEntry>(R"(["Purchase"])"), false},
        // Pending purchases.
        {"purchase without chain_id",
         reads<PendingPurchase>(R"({"transaction_hash":"h","token":"USDT","amount":"5","timestamp":1,"retries":0})"),
         true},
        {"purchase without retries",
         reads<PendingPurchase>(R"({"transaction_hash":"h","token":"USDT","amount":"5","timestamp":1})"), false},
        {"purchase retries over u32",
         reads<PendingPurchase>(
             R"({"transaction_hash":"h","token":"USDT","amount":"5","timestamp":1,"retries":4294967296})"),
         false},
        {"purchase without timestamp",
         reads<PendingPurchase>(R"({"transaction_hash":"h","token":"USDT","amount":"5","retries":0})"), false},
        // Domains.
        {"domain three keys", reads<UiDomainEntry>(R"({"id":"d","subdomain":"s","full_domain":"s.x"})"), true},
        {"domain port 65535",
         reads<UiDomainEntry>(R"({"id":"d","subdomain":"s","full_domain":"s.x","local_port":65535})"), true},
        {"domain port 65536",
         reads<UiDomainEntry>(R"({"id":"d","subdomain":"s","full_domain":"s.x","local_port":65536})"), false},
        {"domain port negative",
         reads<UiDomainEntry>(R"({"id":"d","subdomain":"s","full_domain":"s.x","local_port":-1})"), false},
        {"domain port fraction",
         reads<UiDomainEntry>(R"({"id":"d","subdomain":"s","full_domain":"s.x","local_port":80.0})"), false},
        {"domain array of 3", reads<UiDomainEntry>(R"(["d","s","s.x"])"), false},
        {"domain array of 4", reads<UiDomainEntry>(R"(["d","s","s.x",0])"), false},
        {"domain array of 5 null port", reads<UiDomainEntry>(R"(["d","s","s.x",0,null])"), true},
        {"domain array of 9", reads<UiDomainEntry>(R"(["d","s","s.x",0,null,false,"",false,1])"), false},
        // Metrics.
        {"summary empty", reads<MetricsSummary>("{}"), true},
        {"runway as string", reads<MetricsSummary>(R"({"runway_hours":"12"})"), false},
        {"requests negative", reads<MetricsSummary>(R"({"total_requests_24h":-1})"), false},
        {"tokens negative", reads<MetricsSummary>(R"({"total_tokens_24h":-1})"), true},
        {"hourly null", reads<MetricsTimeSeries>(R"({"hourly_buckets":null})"), false},
        {"series extra keys", reads<MetricsTimeSeries>(R"({"last_fetched":1,"window_last_fetched":{"a":1}})"), true},
        {"bucket tokens 12.0", reads<HistoryBucket>(R"({"chat_tokens":12.0})"), false},
        // News and personas.
        {"news empty", reads<NewsItemCompact>("{}"), true},
        {"news link number", reads<NewsItemCompact>(R"({"link":5})"), false},
        {"news headline null", reads<NewsItemCompact>(R"({"headline":null})"), false},
        {"news timestamp 1.5", reads<NewsItemCompact>(R"({"timestamp":1.5})"), false},
        {"news timestamp -1", reads<NewsItemCompact>(R"({"timestamp":-1})"), false},
        {"news array of 8", reads<NewsItemCompact>(R"(["",0,"","","","",null,1])"), false},
        {"persona without model", reads<PersonaEntry>(R"({"id":"p","name":"n"})"), false},
        {"persona three texts", reads<PersonaEntry>(R"(["p","n","m"])"), true},
        {"persona two texts", reads<PersonaEntry>(R"(["p","n"])"), false},
        {"persona eight", reads<PersonaEntry>(R"(["p","n","m",false,0,0,0,1])"), false},
        // Snapshot.
        {"snapshot minimal", reads<UiState>(snapshot("")), true},
        {"snapshot empty object", reads<UiState>("{}"), false},
        {"snapshot only feeds_active", reads<UiState>(R"({"feeds_active":true})"), false},
        {"feeds_active null", reads<UiState>(R"({"feeds_active":null,"backend_connected":true})"), false},
        {"feeds_active string", reads<UiState>(R"({"feeds_active":"true","backend_connected":true})"), false},
        {"external_address 5", [] { return read_text<UiState>(snapshot(R"("external_address":5)")).has_value(); },
         false},
        {"points 1.5", [] { return read_text<UiState>(snapshot(R"("points_balance":1.5)")).has_value(); }, false},
        {"points as digits", [] { return read_text<UiState>(snapshot(R"("points_balance":"3")")).has_value(); }, false},
        {"credits as number", [] { return read_text<UiState>(snapshot(R"("credits_balance":12.5)")).has_value(); },
         false},
        {"settings null", [] { return read_text<UiState>(snapshot(R"("settings":null)")).has_value(); }, false},
        {"gas -1", [] { return read_text<UiState>(snapshot(R"("settings":{"erc20_gas_limit":-1})")).has_value(); },
         false},
        {"gas 1.5", [] { return read_text<UiState>(snapshot(R"("settings":{"erc20_gas_limit":1.5})")).has_value(); },
         false},
        {"wallets null", [] { return read_text<UiState>(snapshot(R"("wallets":null)")).has_value(); }, false},
        {"domain element string", [] { return read_text<UiState>(snapshot(R"("domains":["x"])")).has_value(); }, false},
        {"unknown tx type fails snapshot",
         [] {
             // An unknown transaction type inside the snapshot's list makes the whole snapshot
             // unreadable rather than dropping that one entry.
             return read_text<UiState>(snapshot(R"("transactions":[["Gift","1","USDT","a","b","h",5]])")).has_value();
         },
         false},
        {"snapshot array of 5", reads<UiState>(R"(["",{},0,true,false])"), true},
        {"snapshot array of 4", reads<UiState>(R"(["",{},0,true])"), false},
        {"snapshot empty array", reads<UiState>("[]"), false},
        {"snapshot array of 23",
         reads<UiState>(R"(["",{},0,true,false,false,null,{},[],[],[],[],[],[],"","",{},{},false,false,"","",1])"),
         false},
        {"not JSON", reads<UiState>("{"), false},
    };
    // Each case's name is streamed into the failure message.
    for (const auto& c : cases) EXPECT_EQ(c.reads(), c.ok) << c.name;
}

TEST(RecordReadTest, MissingKeysTakeTheirDefaults) {
    // Positions past the fifth are absent here, so created_at, tunnel_active, kind and verified
    // take their defaults. The null port reads as absent.
    auto d = read_text<UiDomainEntry>(R"(["d","s","s.x",0,null])");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->created_at, 0u);
    EXPECT_FALSE(d->local_port);
    EXPECT_FALSE(d->tunnel_active);
    EXPECT_EQ(d->kind, "");
    EXPECT_FALSE(d->verified);

    // A transaction without a status reads as Confirmed.
    auto tx = read_text<TransactionRecord>(R"(["Refund","1","USDT","a","b","h",5])");
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->transaction_type, TransactionType::Refund);
    EXPECT_EQ(tx->status, TransactionStatus::Confirmed);
    // The object form {"Fund":null} maps to Fund. An explicit "Failed" status and a null error are
    // accepted.
    auto fund = read_text<TransactionRecord>(
        R"({"transaction_type":{"Fund":null},"amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"h","timestamp":1,"status":"Failed","error":null})");
    ASSERT_TRUE(fund);
    EXPECT_EQ(fund->transaction_type, TransactionType::Fund);
    EXPECT_EQ(fund->status, TransactionStatus::Failed);

    // The two-element credit form leaves timestamp at 0 and status absent.
    auto credit = read_text<CreditTransactionEntry>(R"(["Purchase","-1"])");
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->timestamp, 0u);
    EXPECT_FALSE(credit->status);

    // The minimal snapshot equals a default UiState with only backend_connected set, and its
    // settings equal UiSettings::default_().
    auto s = read_text<UiState>(R"({"feeds_active":false,"backend_connected":true})");
    ASSERT_TRUE(s);
    UiState expected;
    expected.backend_connected = true;
    EXPECT_EQ(*s, expected);
    EXPECT_EQ(s->settings, UiSettings::default_());

    // In the array form, the fourth element is feeds_active (true) and the fifth is
    // backend_connected (false).
    auto arr = read_text<UiState>(R"(["",{},0,true,false])");
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->feeds_active);
    EXPECT_FALSE(arr->backend_connected);

    // A settings array is positional, with the network first. Later members such as custom_rpc_url
    // stay absent.
    auto settings = read_text<UiState>(snapshot(R"("settings":["base"])"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->settings.network, "base");
    EXPECT_FALSE(settings->settings.custom_rpc_url);

    // An empty custom_rpc_url is kept as present-and-empty, distinct from absent. A null
    // external_address reads as absent, and points_balance may be negative.
    auto rpc =
        read_text<UiState>(snapshot(R"("settings":{"custom_rpc_url":""},"external_address":null,"points_balance":-3)"));
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(rpc->settings.custom_rpc_url);
    EXPECT_EQ(*rpc->settings.custom_rpc_url, "");
    EXPECT_FALSE(rpc->external_address);
    EXPECT_EQ(rpc->points_balance, -3);

    // The unknown member "other" is ignored, and a missing credit text defaults to "".
    auto special = read_text<SpecialCredits>(R"({"free_persona_credits":"1","other":2})");
    ASSERT_TRUE(special);
    EXPECT_EQ(special->free_domains_credits, "");

    // An integer runway_hours is accepted and read as the floating value 12.0.
    auto runway = read_text<MetricsSummary>(R"({"runway_hours":12})");
    ASSERT_TRUE(runway);
    EXPECT_EQ(runway->runway_hours, 12.0);
}

TEST(RecordReadTest, RepeatedKeyTakesTheLastValue) {
    // A repeated member keeps its last value, here 2.5. decode_ui_message, by contrast, refuses a
    // repeated timestamp in the envelope.
    auto m = read_text<MetricsSummary>(R"({"runway_hours":1,"runway_hours":2.5})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->runway_hours, 2.5);
    auto s = read_text<UiState>(R"({"feeds_active":true,"backend_connected":true,"feeds_active":false})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->feeds_active);
}

TEST(RecordReadTest, EqualityIsFieldByFieldAndOrderMatters) {
    MetricsSummary a, b;
    // Equality compares lists element by element in order, so the same two entries in swapped
    // order are unequal.
    a.cost_by_service = {{"chat", "1", 1}, {"tts", "2", 2}};
    b.cost_by_service = {{"tts", "2", 2}, {"chat", "1", 1}};
    EXPECT_NE(a, b);
    UiSettings x, y;
    y.custom_rpc_url = "";
    EXPECT_NE(x, y);  // absent never equals present-and-empty
}

TEST(RecordReadTest, PersonasReplyFallsBackToAnEmptyList) {
    // A reply without "personas" gives an empty list. A single unreadable element, such as
    // {"id":"x"} without a name or model, empties the whole list rather than being skipped.
    EXPECT_EQ(personas_from_reply(nlohmann::json::parse(R"({"personas":[["p","n","m"]]})")).size(), 1u);
    EXPECT_TRUE(personas_from_reply(nlohmann::json::parse(R"({})")).empty());
    EXPECT_TRUE(personas_from_reply(nlohmann::json::parse(R"({"personas":[["p","n","m"],{"id":"x"}]})")).empty());
}

TEST(RecordReadTest, SettingsAreWrittenWithAllKeysSortedAndReadBack) {
    UiSettings s;
    s.network = "base";
    // write_settings emits every member, sorted by name, and writes absent optionals as null.
    std::string text = write_settings(s).dump();
    EXPECT_EQ(
        text.find(
            R"({"active_theme":"","custom_rpc_url":null,"erc20_gas_limit":null,"metrics_chart_preset":"","metrics_window":"","native_gas_limit":null,"network":"base","theme":{"accent":)"),
        0u)
        << text;
    auto back = read_text<UiSettings>(text);
    ASSERT_TRUE(back);
    // Reading the written text back yields an equal value, so the nulls come back as absent
    // optionals.
    EXPECT_EQ(*back, s);
}
