// Our Solana transfers, submitted through SolanaRpcClient to the stand-in,
// which decodes and verifies them with @solana/web3.js and applies them.
#include <gtest/gtest.h>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/solana.hpp"
#include "quorral_utils/chain/solana_rpc.hpp"
#include "support/peer.hpp"

namespace http = quorral_utils::http;
namespace solana = quorral_utils::solana;
namespace crypto = quorral_utils::crypto;
using nlohmann::json;
using solana::SolanaRpcClient;
using test_support::PeerProcess;
using test_support::run_sync;

namespace {

// Both texts are dereferenced straight after `pubkey_from_base58` in SetUp, so each must decode to
// exactly 32 bytes or every test in the fixture breaks before it starts.
const char* kMint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
const char* kRecipient = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";

// Posts `body` as JSON text to `/control/<what>` on the peer and returns the parsed reply; a GET
// still carries a body (`{}` for an empty object). A transport failure or any status other than
// 200 throws `std::runtime_error`, so a failed setup call ends the test instead of being skipped
// over.
json control(const PeerProcess& p, const std::string& what, const json& body, http::Method m = http::Method::Post) {
    http::Request req;
    req.method = m;
    req.url = p.url() + "/control/" + what;
    req.body = body.dump();
    req.timeout = std::chrono::seconds(10);
    auto res = run_sync(http::request(req));
    if (!res || res->status != 200) throw std::runtime_error("control " + what + " failed");
    return json::parse(res->body);
}

class SolanaStandInTransferTest : public ::testing::Test {
protected:
    // Runs before each test against the peer that the member initializers just started. The sender
    // comes from a 32-byte secret of ones and is credited 5,000,000,000 lamports, which the
    // balance checks below subtract from.
    void SetUp() override {
        secret_.assign(32, 1);
        sender_ = crypto::ed25519_public_key(secret_);
        sender_text_ = solana::pubkey_to_base58(sender_);
        recipient_ = *solana::pubkey_from_base58(kRecipient);
        mint_ = *solana::pubkey_from_base58(kMint);
        control(node_, "balance", {{"address", sender_text_}, {"lamports", 5'000'000'000ULL}});
    }
    // The blockhash text is parsed into a `Pubkey` only because both are 32 bytes; a fresh hash is
    // fetched for each transaction built.
    solana::Pubkey blockhash() {
        auto text = run_sync(client_.get_latest_blockhash());
        EXPECT_TRUE(text) << text.error();
        return *solana::pubkey_from_base58(*text);
    }

    // Must stay declared before `client_`: members initialize in declaration order, and
    // `client_`'s initializer reads `node_.url()`.
    PeerProcess node_{{"node", test_support::testing_dir() + "/solana/server.js"}};
    SolanaRpcClient client_ = SolanaRpcClient::with_timeout(node_.url(), 15);
    std::vector<std::uint8_t> secret_;
    solana::Pubkey sender_{}, recipient_{}, mint_{};
    std::string sender_text_;
};

}  // namespace

// Sender balance: 5,000,000,000 − 1,234,567 = 4,998,765,433, minus the 5000 lamports charged
// beyond the amount = 4,998,760,433.
TEST_F(SolanaStandInTransferTest, NativeTransferIsVerifiedAndApplied) {
    auto wire = solana::build_native_transfer_wire(sender_, recipient_, 1'234'567, blockhash(), secret_);
    ASSERT_TRUE(wire) << wire.error();
    auto sig = run_sync(client_.send_transaction(*wire));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(*run_sync(client_.get_balance_lamports(kRecipient)), 1'234'567u);
    EXPECT_EQ(*run_sync(client_.get_balance_lamports(sender_text_)), 5'000'000'000ULL - 1'234'567 - 5000);

    // The peer's log must hold exactly this one transaction. It records the decoded effect, with
    // lamports as a decimal string.
    auto txs = control(node_, "transactions", json::object(), http::Method::Get);
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0]["signature"], *sig);
    EXPECT_EQ(txs[0]["feePayer"], sender_text_);
    EXPECT_EQ(txs[0]["effects"], json::parse(R"([{"kind":"system_transfer","from":")" + sender_text_ + R"(","to":")" +
                                             kRecipient + R"(","lamports":"1234567"}])"));
}

TEST_F(SolanaStandInTransferTest, SplTransferCreatesTheRecipientAccountAndMovesTokens) {
    control(node_, "mint", {{"mint", kMint}, {"decimals", 6}});
    // Opens the sender's token account holding 5,000,000 raw units, which is 5 tokens at the
    // mint's 6 decimals. The reply carries the address the peer derived.
    auto source = control(node_, "token-account", {{"owner", sender_text_}, {"mint", kMint}, {"amount", "5000000"}});
    // Our derivation of the associated token address agrees with web3.js's.
    const auto source_ata = solana::derive_associated_token_address(sender_, mint_);
    EXPECT_EQ(source["address"], solana::pubkey_to_base58(source_ata));
    const auto dest_ata = solana::derive_associated_token_address(recipient_, mint_);

    // The last argument `true` adds the creation of the recipient's associated account, because
    // the peer has no such account yet.
    auto wire = solana::build_spl_transfer_wire(sender_, source_ata, dest_ata, recipient_, mint_, 1'500'000, 6,
                                                blockhash(), secret_, true);
    ASSERT_TRUE(wire) << wire.error();
    auto sig = run_sync(client_.send_transaction(*wire));
    ASSERT_TRUE(sig) << sig.error();

    auto got = run_sync(client_.get_token_account(kRecipient, kMint));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->first, solana::pubkey_to_base58(dest_ata));
    // 1,500,000 raw units at 6 decimals are shown as "1.5".
    EXPECT_EQ((*got)->second, (solana::TokenAccountBalance{1'500'000, 6, "1.5"}));
    auto left = run_sync(client_.get_token_account(sender_text_, kMint));
    ASSERT_TRUE(left && *left);
    // 5,000,000 − 1,500,000 = 3,500,000 left with the sender.
    EXPECT_EQ((*left)->second.raw_amount, 3'500'000u);

    // Wrong decimals: the token program refuses it in preflight.
    auto wrong = solana::build_spl_transfer_wire(sender_, source_ata, dest_ata, recipient_, mint_, 1, 9, blockhash(),
                                                 secret_, false);
    // Building succeeds with decimals 9 against a mint of 6, so the builder does not check
    // decimals against the mint. Creation is off because the destination account now exists.
    ASSERT_TRUE(wrong);
    auto refused = run_sync(client_.send_transaction(*wrong));
    // The refusal comes back from preflight simulation as RPC error −32002, not from local
    // building.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::string(refused.error().message_or_placeholder())
                    .starts_with("RPC error in sendTransaction (-32002): Transaction simulation failed"))
        << refused.error();
}
