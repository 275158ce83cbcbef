// Solana sends against the stand-in, which decodes and verifies the signed
// wire bytes with @solana/web3.js and applies them.
#include <gtest/gtest.h>

#include "quorral_utils/chain/solana.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"
#include "transfers/transaction.hpp"

using namespace vantelle_server::transaction;
using nlohmann::json;
using test_support::run_sync;
namespace solana = quorral_utils::solana;

namespace {

const char* kMint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
// Has no balance or token account at setup, which is why the first USDT send must create its
// associated token account.
const char* kRecipient = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";

class SolanaTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = standin_.wait_for_port();
        // A fixed 32-byte seed gives the same ed25519 key, and so the same sender address in
        // from_, on every run.
        secret_.assign(32, 3);
        from_ = solana::pubkey_to_base58(quorral_utils::crypto::ed25519_public_key(secret_));
        // 5'000'000'000 lamports is 5 SOL at 10^9 lamports per SOL. The token account amount
        // "10000000" is 10 tokens at the mint's 6 decimals.
        control("balance", {{"address", from_}, {"lamports", 5'000'000'000ULL}});
        control("mint", {{"mint", kMint}, {"decimals", 6}});
        control("token-account", {{"owner", from_}, {"mint", kMint}, {"amount", "10000000"}});
    }
    // Only POST carries the body; a GET sends an empty one. Any non-200 answer throws, so a
    // refused setup step or query stops the test instead of leaving it with wrong state.
    json control(const std::string& what, const json& body = json::object(), const std::string& method = "POST") {
        auto r = test_support::http(port_, method, "/control/" + what, method == "POST" ? body.dump() : "");
        if (r.status != 200) throw std::runtime_error("control " + what + " failed: " + r.body);
        return r.json();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    KeyView key() const { return KeyView(secret_.data(), secret_.size()); }
    // A 1 s confirmation limit, polled every 100 ms, keeps the pending case short. The log line
    // checked in ChainVerdicts names this limit as "1s".
    TransferOptions quick() const {
        TransferOptions o;
        o.confirm_limit = std::chrono::seconds(1);
        o.solana_poll = std::chrono::milliseconds(100);
        return o;
    }

    test_support::Process standin_{{"node", test_support::testing_dir() + "/solana/server.js"}};
    unsigned port_ = 0;
    quorral_utils::crypto::SecretBytes secret_;
    std::string from_;
};

}  // namespace

// 0.25 SOL is 0.25 × 10^9 = 250000000 lamports, which must show both in the applied transfer
// effect and as the recipient's new balance.
TEST_F(SolanaTransferTest, NativeSolMovesExactly) {
    test_support::LogCapture log;
    auto sent = run_sync(transfer_native_solana(key(), from_, kRecipient, "0.25", url(), quick()));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Confirmed);
    auto txs = control("transactions", {}, "GET");
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0]["signature"], sent->hash);
    EXPECT_EQ(txs[0]["effects"][0]["lamports"], "250000000");
    EXPECT_EQ(control("state", {}, "GET")["balances"][kRecipient], 250000000);
    EXPECT_TRUE(log.contains("Broadcasting Solana native transfer: " + from_ + " -> " + kRecipient + " (0.25 SOL)"));
    EXPECT_TRUE(log.contains("Solana transaction confirmed: " + sent->hash));
}

// No token account at the recipient: it is created in the same transaction;
// the second send finds it and sends TransferChecked alone.
TEST_F(SolanaTransferTest, UsdtCreatesTheRecipientAccountOnlyWhenMissing) {
    test_support::LogCapture log;
    // 1.5 at 6 decimals is 1500000 base units, the amount checked in the first transaction's
    // transfer effect.
    auto first = run_sync(transfer_usdt_solana(key(), from_, kRecipient, "1.5", url(), quick()));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->state, SendState::Confirmed);
    EXPECT_TRUE(log.contains("(1.5 USDT, create_ata=true)"));
    // 0.0000019 has seven decimals. Keeping six gives 0.000001, one base unit, instead of rounding
    // up to two.
    auto second = run_sync(transfer_usdt_solana(key(), from_, kRecipient, "0.0000019", url(), quick()));
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(log.contains("(0.0000019 USDT, create_ata=false)"));

    auto txs = control("transactions", {}, "GET");
    ASSERT_EQ(txs.size(), 2u);
    // Two effects in one transaction: account creation first, then the transfer.
    ASSERT_EQ(txs[0]["effects"].size(), 2u);
    EXPECT_EQ(txs[0]["effects"][0]["kind"], "create_ata");
    EXPECT_EQ(txs[0]["effects"][0]["created"], true);
    EXPECT_EQ(txs[0]["effects"][1]["amount"], "1500000");
    EXPECT_EQ(txs[0]["effects"][1]["decimals"], 6);
    ASSERT_EQ(txs[1]["effects"].size(), 1u);
    EXPECT_EQ(txs[1]["effects"][0]["amount"], "1");  // cut, not rounded
    // Tokens go to the associated token address derived from recipient and mint, not to the
    // recipient's own address.
    auto ata = solana::pubkey_to_base58(solana::derive_associated_token_address(*solana::pubkey_from_base58(kRecipient),
                                                                                *solana::pubkey_from_base58(kMint)));
    EXPECT_EQ(txs[0]["effects"][1]["destination"], ata);
}

TEST_F(SolanaTransferTest, ChainVerdicts) {
    // An error in the status: failed, with the signature and the error as compact JSON.
    control("fault",
            {{"method", "getSignatureStatuses"},
             {"result",
              {{"context", {{"slot", 1}}},
               {"value", {{{"err", {{"InstructionError", {0, "Custom"}}}}, {"confirmationStatus", "processed"}}}}}}});
    // A transaction the chain rejects after broadcast still yields a value, not an error: its
    // state is Failed and it carries the hash and a failure message.
    auto failed = run_sync(transfer_native_solana(key(), from_, kRecipient, "0.1", url(), quick()));
    ASSERT_TRUE(failed) << failed.error().display();
    EXPECT_EQ(failed->state, SendState::Failed);
    EXPECT_EQ(*failed->failure->message,
              "solana transaction " + failed->hash + R"( failed: {"InstructionError":[0,"Custom"]})");

    // Unknown, then a poll error, then confirmed.
    control("fault", {{"method", "getSignatureStatuses"}, {"result", {{"value", {nullptr}}}}});
    control("fault", {{"method", "getSignatureStatuses"}, {"status", 500}, {"body", "busy"}});
    // Captures only from here on, so the poll error checked below belongs to this send.
    test_support::LogCapture log;
    auto later = run_sync(transfer_native_solana(key(), from_, kRecipient, "0.1", url(), quick()));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->state, SendState::Confirmed);
    EXPECT_TRUE(log.contains("Solana signature status poll error for " + later->hash));

    // Stuck at "processed": pending after the limit, with the signature.
    control("fault", {{"method", "getSignatureStatuses"},
                      {"times", -1},
                      {"result", {{"value", {{{"err", nullptr}, {"confirmationStatus", "processed"}}}}}}});
    // With every poll answering "processed", the 1 s limit runs out. The result is Pending, not an
    // error, and keeps the signature for a later check.
    auto pending = run_sync(transfer_native_solana(key(), from_, kRecipient, "0.1", url(), quick()));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->state, SendState::Pending);
    EXPECT_TRUE(log.contains("Solana transaction " + pending->hash + " broadcast but not confirmed within 1s"));
    // solana_verdict gives no verdict while the signature is still only processed.
    EXPECT_FALSE(run_sync(solana_verdict(url(), pending->hash, 5)));
    control("reset");
    // Forgotten by the reset: still no verdict; a refused send is an error, nothing broadcast.
    EXPECT_FALSE(run_sync(solana_verdict(url(), pending->hash, 5)));
    // This send is refused at simulation before broadcast, so the call returns an error rather
    // than a Failed state.
    auto refused = run_sync(transfer_native_solana(key(), from_, kRecipient, "0.1", url(), quick()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message->find("Transaction simulation failed"), std::string::npos);
    // An invalid recipient address fails the call as well.
    auto bad = run_sync(transfer_usdt_solana(key(), from_, "not-base58!", "1", url(), quick()));
    EXPECT_FALSE(bad);
    // At 10^9 lamports per SOL this is about 10^20 lamports, more than an unsigned 64-bit count
    // can hold (about 1.8 × 10^19).
    auto too_big = run_sync(transfer_native_solana(key(), from_, kRecipient, "99999999999", url(), quick()));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(*too_big.error().message, "amount too large");
}
