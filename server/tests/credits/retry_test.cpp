// Confirmation and retries of pending purchases, run directly against the
// stand-in backend (its scripted answers on the purchase path): which answers
// use up the attempts, the back-off, the payer's identity, single records.
#include <gtest/gtest.h>

#include "app/app_data.hpp"
#include "credits/confirmation.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"
#include "test_support.hpp"
#include "wallet/manifest.hpp"

using nlohmann::json;
using namespace vantelle_server;
using credits::PurchaseResult;
using state::PendingPurchase;

namespace {

// kPayer is the payer recorded on every entry built by entry(). kOther is a second signed-in
// identity, used to show that an entry is held back while the session's address differs from its
// payer.
const char* kPayer = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
const char* kOther = "0x1111111111111111111111111111111111111111";
// The same key is given to the backend through the control call in SetUp and stored as the app's
// master_key, so the Authorization check in the submission test can compare against it.
const char* kKey = "mk_retry_test";

// Members are built in declaration order, and url reads backend.url(), so backend must stay
// declared above url. Each test gets a fresh home, a fresh backend whose URL is exported for the
// fixture's lifetime, and an AppData over new shared state.
class RetryTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    test_support::BackendStandIn backend;
    test_support::ScopedEnv url{"VANTELLE_BACKEND_URL", backend.url()};
    std::shared_ptr<AppData> app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Tui);

    // Every test starts with an active session whose wallet 0 address equals the payer that
    // entry() writes, and with the master key present.
    void SetUp() override {
        test_support::http(backend.port(), "POST", "/__control/config", json{{"master_key", kKey}}.dump());
        signed_in_as(kPayer);
    }
    template <class F>
    auto with_state(F&& f) {
        auto guard = app->state->try_write();
        EXPECT_TRUE(guard);
        return f(**guard);
    }
    // signed_in_as replaces wallet 0's address and also sets master_key again. This lets a test
    // switch identity or bring back a key it removed.
    void signed_in_as(const std::string& address) {
        with_state([&](state::AppState& s) {
            s.session_active = true;
            s.evm_addresses[wallet::wallet_id(0)] = address;
            s.master_key = kKey;
        });
    }
    // The fields are fixed so that the submission body and the failure record can be compared byte
    // for byte. For example, retries = 9 lets a single refusal reach the limit of 10.
    static PendingPurchase entry(const std::string& hash, std::uint32_t retries = 0) {
        PendingPurchase p;
        p.transaction_hash = hash;
        p.token = "usdt";
        p.amount = "5";
        p.chain_id = 0;
        p.chain = "solana";
        p.solana_address = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
        p.solana_signature = "sig58";
        p.timestamp = 1000;
        p.retries = retries;
        p.payer_address = std::string(kPayer);
        return p;
    }
    // pend replaces the whole pending list. pending() and history() return copies, so later
    // assertions see a snapshot.
    void pend(std::vector<PendingPurchase> list) {
        with_state([&](state::AppState& s) { s.pending_purchases = std::move(list); });
    }
    std::vector<PendingPurchase> pending() {
        return with_state([](state::AppState& s) { return s.pending_purchases; });
    }
    std::vector<state::TransactionRecord> history() {
        return with_state([](state::AppState& s) { return s.transactions; });
    }
    // pass runs one retry pass to completion before returning. The default RetryPolicy gives the
    // delays checked in RetryPieces.
    void pass(credits::RetryPolicy policy = {}) {
        test_support::run_sync(credits::retry_pending_purchases(*app, policy));
    }
    // Only purchase submissions are counted, so the control-config call and other requests to the
    // backend do not change the counts.
    std::vector<json> submissions() {
        std::vector<json> out;
        for (auto& r : backend.requests())
            if (r["path"] == "/api/credits/purchase") out.push_back(r);
        return out;
    }
    // answer scripts the reply to the next `times` purchase submissions. Queued answers are used
    // in order, which is why the first answer goes to the first pending entry.
    void answer(unsigned status, const std::string& body = "{}", int times = 1) {
        backend.add_fault({{"path", "/api/credits/purchase"}, {"status", status}, {"body", body}, {"times", times}});
    }
};

}  // namespace

// Only 400, 402, 410 and 422 count as the backend's final verdict. The delay is 0 before any
// attempt, 5 after one, then doubles: 10 after two, 40 after four. It stops at 600, which also
// holds for 60 attempts, where 5·2^59 would overflow.
TEST(RetryPieces, OnlyTheBackendsVerdictIsDefinitive) {
    for (unsigned s : {400u, 402u, 410u, 422u}) EXPECT_TRUE(credits::is_definitive_rejection(s)) << s;
    for (unsigned s : {401u, 403u, 404u, 408u, 425u, 429u, 500u, 502u, 503u, 504u, 200u, 409u})
        EXPECT_FALSE(credits::is_definitive_rejection(s)) << s;
    credits::RetryPolicy p;
    EXPECT_EQ(p.delay_after(0), 0u);
    EXPECT_EQ(p.delay_after(1), 5u);
    EXPECT_EQ(p.delay_after(2), 10u);
    EXPECT_EQ(p.delay_after(4), 40u);
    EXPECT_EQ(p.delay_after(60), 600u);  // capped, no overflow
}

// The body carries tx_hash (from transaction_hash) plus the token, chain and Solana fields. The
// payer, timestamp and retries are never sent. A 200 answer becomes Confirmed with the raw body as
// its text.
TEST_F(RetryTest, SubmissionCarriesEveryFieldAndClassifiesTheAnswer) {
    answer(200, R"({"amount_credited":"5"})");
    auto r = test_support::run_sync(credits::submit_purchase_to_backend(*app, entry("sigA")));
    EXPECT_EQ(r.kind, PurchaseResult::Kind::Confirmed);
    EXPECT_EQ(r.text, R"({"amount_credited":"5"})");
    auto sent = submissions().back();
    EXPECT_EQ(sent["headers"]["authorization"], std::string("Bearer ") + kKey);
    EXPECT_EQ(sent["body"], R"({"tx_hash":"sigA","token":"usdt","amount":"5","chain_id":0,"chain":"solana",)"
                            R"("solana_address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk",)"
                            R"("solana_signature":"sig58"})");

    // A 409 means AlreadyProcessed with empty text. Other statuses become Failed, with text
    // "<status> <reason>: <body>". Only 400 among these is definitive.
    struct Case {
        unsigned status;
        PurchaseResult::Kind kind;
        std::string text;
        bool definitive;
    } cases[] = {
        {409, PurchaseResult::Kind::AlreadyProcessed, "", false},
        {500, PurchaseResult::Kind::Failed, "500 Internal Server Error: oops", false},
        {404, PurchaseResult::Kind::Failed, "404 Not Found: oops", false},
        {400, PurchaseResult::Kind::Failed, "400 Bad Request: oops", true},
    };
    for (const auto& c : cases) {
        answer(c.status, "oops");
        r = test_support::run_sync(credits::submit_purchase_to_backend(*app, entry("sigA")));
        EXPECT_EQ(r.kind, c.kind) << c.status;
        EXPECT_EQ(r.text, c.text) << c.status;
        EXPECT_EQ(r.definitive, c.definitive) << c.status;
    }

    // Another identity's key is never used for the payer's purchase.
    auto before = submissions().size();
    // With kOther signed in, the payer no longer matches. The call fails non-definitively without
    // sending anything, as the unchanged submission count shows.
    signed_in_as(kOther);
    r = test_support::run_sync(credits::submit_purchase_to_backend(*app, entry("sigA")));
    EXPECT_EQ(r.kind, PurchaseResult::Kind::Failed);
    EXPECT_FALSE(r.definitive);
    EXPECT_TRUE(r.text.starts_with("backend unavailable: ")) << r.text;
    EXPECT_EQ(submissions().size(), before);
}

// A 503 leaves retries at 0 but counts one attempt and sets next_attempt_at to now +
// delay_after(1) = now + 5. The check allows 4 to 6 for clock movement. The 400 refusal raises
// retries from 9 to 10.
TEST_F(RetryTest, PassCountsOnlyRefusalsAndBacksOff) {
    pend({entry("busy"), entry("refused", 9)});
    answer(503, "later");    // "busy"
    answer(400, "no such");  // "refused"
    pass();
    auto list = pending();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].retries, 0u);  // the backend's trouble is not the purchase's
    EXPECT_EQ(list[0].attempts, 1u);
    EXPECT_EQ(list[0].last_error, "503 Service Unavailable: later");
    auto now = quorral_utils::time::now_seconds();
    EXPECT_GE(list[0].next_attempt_at.value_or(0), now + 4);
    EXPECT_LE(list[0].next_attempt_at.value_or(0), now + 6);
    EXPECT_EQ(list[1].retries, 10u);
    EXPECT_EQ(list[1].last_error, "400 Bad Request: no such");
    EXPECT_EQ(submissions().size(), 2u);

    // Backing off: a pass right away sends nothing; the spent entry is closed
    // as failed at once, with what a resubmission would need.
    pass();
    EXPECT_EQ(submissions().size(), 2u);
    list = pending();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].transaction_hash, "busy");
    auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].status, state::TransactionStatus::Failed);
    EXPECT_EQ(h[0].transaction_type, state::TransactionType::Purchase);
    EXPECT_EQ(h[0].error, "max retries (10) reached: 400 Bad Request: no such");
    EXPECT_EQ(h[0].timestamp, 1000u);
    EXPECT_EQ(h[0].chain_id, 0u);
    EXPECT_EQ(h[0].chain, "solana");
    EXPECT_EQ(h[0].solana_signature, "sig58");
    EXPECT_EQ(h[0].solana_address, "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");

    // Once due, the entry goes again and is confirmed into one record.
    with_state([](state::AppState& s) { s.pending_purchases[0].next_attempt_at = 0; });
    answer(200, R"({"status":"ok"})");
    pass();
    EXPECT_TRUE(pending().empty());
    h = history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].status, state::TransactionStatus::Confirmed);
    EXPECT_EQ(h[0].transaction_hash, "busy");
    EXPECT_EQ(h[0].timestamp, 1000u);
    EXPECT_FALSE(h[0].chain_id);  // only failed purchases keep the resubmission data
    EXPECT_EQ(submissions().size(), 3u);
}

// "legacy" has no payer, so it is sent under whoever is signed in. "mine" waits for kPayer and
// gains no attempt while waiting. Five 500 answers are queued so every later submission in this
// test fails.
TEST_F(RetryTest, WaitsForThePayersIdentityAndForAKey) {
    auto old = entry("legacy");
    old.payer_address.reset();  // written before payers were kept
    pend({entry("mine"), old});
    signed_in_as(kOther);
    answer(500, "x", 5);
    pass();
    // Only the entry without a payer went (under the one identity there is).
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["body"].get<std::string>().find("legacy"), std::string::npos);
    EXPECT_FALSE(pending()[0].attempts);

    // With no master key, the pass sends nothing at all, not even the payer-less entry.
    with_state([](state::AppState& s) { s.master_key.reset(); });
    pass();
    EXPECT_EQ(submissions().size(), 1u);

    // Signing in as kPayer restores the key. "legacy" is still backing off from its 500, so only
    // "mine" is sent.
    signed_in_as(kPayer);
    pass();
    EXPECT_EQ(submissions().size(), 2u);
    EXPECT_NE(submissions()[1]["body"].get<std::string>().find("mine"), std::string::npos);
}

// confirm_purchase returns true only the first time for a hash. A repeat confirm and a later
// fail_purchase both return false and add no record.
TEST_F(RetryTest, ConfirmingTwiceWritesOneRecord) {
    pend({entry("twice")});
    EXPECT_TRUE(test_support::run_sync(credits::confirm_purchase(*app, "twice", "usdt", "5")));
    EXPECT_FALSE(test_support::run_sync(credits::confirm_purchase(*app, "twice", "usdt", "5")));
    auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].status, state::TransactionStatus::Confirmed);
    // The balance was refreshed from the backend.
    EXPECT_EQ(with_state([](state::AppState& s) { return s.credits_balance; }), "0");
    EXPECT_FALSE(test_support::run_sync(credits::fail_purchase(*app, "twice", "late")));
    EXPECT_EQ(history().size(), 1u);
}

// A state file written before payers and back-off were kept still loads. The entry keeps retries
// and last_error, while payer_address, attempts and next_attempt_at read as unset.
TEST(PendingPurchaseFile, OldEntriesWithoutPayerStillLoad) {
    test_support::TempHome home;
    test_support::write_all(home.runtime() + "/state.json", R"({"settings":{},"pending_purchases":[
        {"transaction_hash":"0xabc","token":"USDT","amount":"10","chain_id":56,"chain":null,
         "solana_address":null,"solana_signature":null,"timestamp":5,"retries":3,"last_error":"x"}]})");
    auto loaded = state::AppState::load_or_default();
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_EQ(loaded->pending_purchases.size(), 1u);
    const auto& p = loaded->pending_purchases[0];
    EXPECT_EQ(p.retries, 3u);
    EXPECT_FALSE(p.payer_address);
    EXPECT_FALSE(p.attempts);
    EXPECT_FALSE(p.next_attempt_at);
}
