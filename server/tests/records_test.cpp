/*
 * Checks how the state records and metrics types are read from and written to JSON through
 * quorral_utils::json. Each type is read both from an object and from a positional array, and must
 * reject missing required fields, explicit nulls where only absence is allowed, wrong types and
 * out-of-range numbers. Unknown keys are ignored. Written output is checked for key count, key
 * order, and whether an unset optional appears as null or not at all.
 */
#include "state/metrics.hpp"
#include "state/records.hpp"

#include <gtest/gtest.h>

using namespace vantelle_server::state;
namespace json = quorral_utils::json;

namespace {
// Checks only whether reading succeeds. When it fails, the error message is appended to the
// failure output.
template <class T>
void expect_reads(const char* text, bool ok) {
    auto r = json::from_str<T>(text);
    EXPECT_EQ(r.has_value(), ok) << text << (r ? "" : " -> " + *r.error().message);
}
}  // namespace

TEST(TransactionRecordTest, ReadingAndWriting) {
    constexpr auto base =
        R"("transaction_type":"Fund","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"0x1","timestamp":5)";
    // The base text has neither status nor error, so status defaults to Confirmed and error stays
    // empty.
    auto r = json::from_str<TransactionRecord>(std::string("{") + base + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, TransactionStatus::Confirmed);
    EXPECT_FALSE(r->error);
    auto written = nlohmann::ordered_json::parse(json::to_string(*r));
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(written.begin().key(), "transaction_type");
    // An unset error is written as null rather than left out, which gives all 9 keys.
    EXPECT_TRUE(written["error"].is_null());

    // An absent status is accepted, but an explicit null is not.
    expect_reads<TransactionRecord>((std::string("{") + base + R"(,"status":null})").c_str(), false);
    expect_reads<TransactionRecord>((std::string("{") + base + R"(,"error":null,"x":1})").c_str(), true);
    expect_reads<TransactionRecord>((std::string("{") + base + R"(,"status":"Failed","error":"boom"})").c_str(), true);
    // The array form needs all seven base values in order. Dropping the last (the timestamp)
    // fails.
    expect_reads<TransactionRecord>(R"(["Purchase","1","USDT","a","b","0x",1])", true);
    expect_reads<TransactionRecord>(R"(["Purchase","1","USDT","a","b","0x"])", false);
    auto bad = json::from_str<TransactionRecord>(
        R"({"transaction_type":"fund","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"0x1","timestamp":5})");
    ASSERT_FALSE(bad);
    // Variant names are case-sensitive, and the error lists the accepted spellings.
    EXPECT_NE(bad.error().message->find("`Fund`, `Refund`, `Withdraw`, `Transfer`, `Purchase`"), std::string::npos)
        << *bad.error().message;
    // A negative timestamp fails to read.
    expect_reads<TransactionRecord>(
        R"({"transaction_type":"Fund","amount":"1","token":"USDT","from_label":"a","to_label":"b","transaction_hash":"0x1","timestamp":-5})",
        false);
}

TEST(PendingPurchaseTest, ReadingAndWriting) {
    auto p = json::from_str<PendingPurchase>(
        R"({"transaction_hash":"0x","token":"USDT","amount":"5","timestamp":1,"retries":4294967295})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->chain_id, 0u);
    EXPECT_FALSE(p->chain || p->solana_address || p->solana_signature || p->last_error);
    auto w = nlohmann::ordered_json::parse(json::to_string(*p));
    EXPECT_EQ(w.size(), 10u);
    EXPECT_EQ(w.begin().key(), "transaction_hash");
    expect_reads<PendingPurchase>(
        R"({"transaction_hash":"0x","token":"USDT","amount":"5","timestamp":1,"retries":4294967296})", false);
    // Without retries the object fails to read.
    expect_reads<PendingPurchase>(R"({"transaction_hash":"0x","token":"USDT","amount":"5","timestamp":1})", false);
    // The array form needs all ten positions, with null for unset optionals. Nine values fail.
    expect_reads<PendingPurchase>(R"(["0x","USDT","5",56,null,null,null,1,0,null])", true);
    expect_reads<PendingPurchase>(R"(["0x","USDT","5",56,null,null,null,1,0])", false);
}

TEST(SpecialCreditsTest, Reading) {
    // An empty object reads as a default-constructed value.
    EXPECT_EQ(*json::from_str<SpecialCredits>("{}"), SpecialCredits{});
    // A number for free_persona_credits is rejected.
    expect_reads<SpecialCredits>(R"({"free_persona_credits":5})", false);
    // Two positional values read, but four are too many.
    expect_reads<SpecialCredits>(R"(["1","2"])", true);
    expect_reads<SpecialCredits>(R"(["1","2","3","4"])", false);
    CreditTransactionEntry c{"purchase", "10", 3, std::nullopt};
    // An unset status is written as null.
    EXPECT_EQ(json::to_string(c), R"({"tx_type":"purchase","amount":"10","timestamp":3,"status":null})");
}

TEST(NewsItemTest, ReadingAndWriting) {
    constexpr auto six = R"("id":"n1","timestamp":1,"category":"c","headline":"h","summary":"s","source":"src")";
    auto n = json::from_str<NewsItem>(std::string("{") + six + "}");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->link);
    // Unlike the transaction error, an unset link is omitted from the output entirely.
    EXPECT_EQ(nlohmann::json::parse(json::to_string(*n)).size(), 6u);  // no "link" key at all
    // An explicit null link reads the same as an absent one.
    EXPECT_EQ(*json::from_str<NewsItem>(std::string("{") + six + R"(,"link":null})"), *n);
    expect_reads<NewsItem>(R"({"id":"n1","timestamp":1,"category":"c","headline":"h","summary":"s"})", false);
    // A timestamp given as a string or as 1.5 is rejected, so only integers are taken.
    expect_reads<NewsItem>(R"({"id":"n1","timestamp":"1","category":"c","headline":"h","summary":"s","source":"x"})",
                           false);
    expect_reads<NewsItem>(R"({"id":"n1","timestamp":1.5,"category":"c","headline":"h","summary":"s","source":"x"})",
                           false);
    expect_reads<NewsItem>(R"(["n",1,"c","h","s","src"])", true);
    // Eight values are more than the array form allows.
    expect_reads<NewsItem>(R"(["n",1,"c","h","s","src","l","extra"])", false);
}

TEST(DomainEntryTest, ReadingAndWriting) {
    auto d = json::from_str<DomainEntry>(
        R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"tunnel_active":true,"other":1})");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->local_port);
    EXPECT_EQ(
        json::to_string(*d),
        R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"local_port":null,"tunnel_active":true,"kind":"","verified":false})");
    // kind and verified may be absent but not null. local_port must fit 0..65535, and the array
    // form needs its local_port position even when it is null.
    for (auto bad :
         {R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"tunnel_active":true,"kind":null})",
          R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"tunnel_active":true,"verified":null})",
          R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"tunnel_active":true,"local_port":65536})",
          R"({"id":"d","subdomain":"s","full_domain":"s.x","created_at":1,"tunnel_active":true,"local_port":-1})",
          R"(["d","s","s.x",1,true])"})
        expect_reads<DomainEntry>(bad, false);
    expect_reads<DomainEntry>(R"(["d","s","s.x",1,null,false])", true);
}

TEST(MetricsTest, SummaryReading) {
    constexpr auto ok =
        R"({"credits_balance":"1","burn_rate_per_hour":"0.1","runway_hours":12,"total_tokens_24h":-5,"total_requests_24h":3,"total_cost_24h":"2","active_services":{"domains":1,"feeds":0,"tunnels":0,"boxes":4294967295},"cost_by_service":[]})";
    auto s = json::from_str<MetricsSummary>(ok);
    ASSERT_TRUE(s) << s.error().display();
    // The integer 12 reads into runway_hours as 12.0.
    EXPECT_EQ(s->runway_hours, 12.0);
    std::string text = ok;
    // Each pair changes one spot in the valid text, which then must fail. Changes: runway as a
    // string or null, a negative request count (a negative token count is fine), boxes past
    // 2^32−1, and dropping boxes or cost_by_service.
    for (auto [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
             {R"("runway_hours":12)", R"("runway_hours":"12")"},
             {R"("runway_hours":12)", R"("runway_hours":null)"},
             {R"("total_requests_24h":3)", R"("total_requests_24h":-3)"},
             {R"("boxes":4294967295)", R"("boxes":4294967296)"},
             {R"(,"boxes":4294967295)", ""},
             {R"(,"cost_by_service":[])", ""}}) {
        auto t = text;
        // Each "from" text occurs once in the valid summary, so find always succeeds here.
        t.replace(t.find(from), from.size(), to);
        expect_reads<MetricsSummary>(t.c_str(), false);
    }
}

TEST(MetricsTest, BucketsAndHistory) {
    constexpr auto minimal =
        R"({"timestamp":1,"chat_tokens":2,"chat_cost":"0.1","stt_cost":"0","feed_cost":"0","domain_cost":"0","requests":3})";
    auto b = json::from_str<HistoryBucket>(minimal);
    ASSERT_TRUE(b);
    auto w = nlohmann::json::parse(json::to_string(*b));
    // The seven given fields are written along with eight defaulted ones, for 15 keys in total.
    // box_cost defaults to an empty string.
    EXPECT_EQ(w.size(), 15u);
    EXPECT_EQ(w["box_cost"], "");
    // Without stt_cost the bucket fails to read.
    expect_reads<HistoryBucket>(
        R"({"timestamp":1,"chat_tokens":2,"chat_cost":"0.1","feed_cost":"0","domain_cost":"0","requests":3})", false);
    expect_reads<HistoryBucket>(
        R"({"timestamp":-1,"chat_tokens":2,"chat_cost":"0.1","stt_cost":"0","feed_cost":"0","domain_cost":"0","requests":3})",
        false);

    expect_reads<MetricsHistoryResponse>((std::string(R"({"period_hours":24,"buckets":[)") + minimal + "]}").c_str(),
                                         true);
    // period_hours is required. The array form [24,[…]] reads as well.
    expect_reads<MetricsHistoryResponse>((std::string(R"({"buckets":[)") + minimal + "]}").c_str(), false);
    expect_reads<MetricsHistoryResponse>((std::string(R"([24,[)") + minimal + "]]").c_str(), true);
    // A numeric chat_cost inside a bucket fails the whole response.
    expect_reads<MetricsHistoryResponse>(
        R"({"period_hours":24,"buckets":[{"timestamp":1,"chat_tokens":2,"chat_cost":0.1,"stt_cost":"0","feed_cost":"0","domain_cost":"0","requests":3}]})",
        false);

    // A default time series writes empty bucket lists, an empty window and zero fetch times.
    EXPECT_EQ(
        json::to_string(MetricsTimeSeries{}),
        R"({"hourly_buckets":[],"daily_buckets":[],"window_buckets":[],"window":"","window_last_fetched":0,"last_fetched":0})");
}
