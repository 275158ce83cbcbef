// EVM sends against a local node (ganache): what arrives on chain, the
// receipt verdicts, the pending path and the per-address serialisation.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quorral_utils/crypto/crypto.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"
#include "transfers/follow_up.hpp"
#include "transfers/sender_locks.hpp"
#include "transfers/transaction.hpp"

using namespace vantelle_server;
using namespace vantelle_server::transaction;
using test_support::run_sync;

namespace {

// Account 0 of the node's fixed test mnemonic.
const char* kFrom = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
// The private key of kFrom as 64 hex digits.
const char* kKeyHex = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kTo = "0x1111111111111111111111111111111111111111";
const char* kBaseUsdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";
const char* kBscUsdt = "0x55d398326f99059ff775485246999027b3197955";

// Parses kKeyHex two hex digits at a time into the 32-byte key.
quorral_utils::crypto::SecretBytes key() {
    quorral_utils::crypto::SecretBytes k;
    for (std::size_t i = 0; i < 64; i += 2)
        k.push_back(std::uint8_t(std::stoul(std::string(kKeyHex + i, 2), nullptr, 16)));
    return k;
}

// Unlike the helper in the server test, this returns the raw 32-byte word of the call's answer, so
// expected values go through hex_word.
std::string token_balance(const test_support::EvmNode& node, const std::string& token, const std::string& owner) {
    std::string data = "0x70a08231" + std::string(24, '0') + owner.substr(2);
    return node.call("eth_call", {{{"to", token}, {"data", data}}, "latest"}).get<std::string>();
}

// Left-pads the quantity's digits with zeros to 64 hex digits: "0xbebc20" becomes "0x" followed by
// 58 zeros and "bebc20".
std::string hex_word(const std::string& quantity) {  // "0x..." quantity as a 32-byte word
    std::string digits = quantity.substr(2);
    return "0x" + std::string(64 - digits.size(), '0') + digits;
}

// A one-second confirm limit and a five-second RPC timeout keep the pending and timeout paths
// short.
TransferOptions quick() {
    TransferOptions o;
    o.confirm_limit = std::chrono::seconds(1);
    o.rpc_timeout_secs = 5;
    return o;
}

}  // namespace

TEST(EvmTransferTest, NativeAndUsdtArriveExactly) {
    test_support::EvmNode node(8453);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");  // 1000 ETH
    node.place_token(kBaseUsdt, 6);
    node.mint(kBaseUsdt, kFrom, "100000000");  // 100 USDT
    auto k = key();
    // The gas price is read before the send so the transaction's fee fields can be checked against
    // it.
    const auto gas_price =
        std::stoull(node.call("eth_gasPrice", nlohmann::json::array()).get<std::string>(), nullptr, 16);

    test_support::LogCapture log;
    auto sent = run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "0.01", node.url(), 8453, 200000));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Confirmed);
    EXPECT_EQ(node.call("eth_getBalance", {kTo, "latest"}), "0x2386f26fc10000");  // 10^16 wei
    auto tx = node.call("eth_getTransactionByHash", {sent->hash});
    // Type 0x2 is an EIP-1559 transaction. Its gas field equals the 200000 limit passed in
    // (0x30d40), the fee cap equals the node's gas price, the tip is half of that price, and
    // 0x2105 is chain id 8453.
    EXPECT_EQ(tx["type"], "0x2");
    EXPECT_EQ(tx["gas"], "0x30d40");
    EXPECT_EQ(std::stoull(tx["maxFeePerGas"].get<std::string>(), nullptr, 16), gas_price);
    EXPECT_EQ(std::stoull(tx["maxPriorityFeePerGas"].get<std::string>(), nullptr, 16), gas_price / 2);
    EXPECT_EQ(tx["chainId"], "0x2105");
    EXPECT_TRUE(log.contains("Broadcasting native transfer: " + std::string(kFrom) + " -> " + kTo +
                             " (0.01) gas_limit=200000"));
    EXPECT_TRUE(log.contains("Transaction confirmed: " + sent->hash));

    // USDT: 6 decimals, extra fraction digits cut; "usdt" moves exactly 12.5 and 1.234567.
    sent = run_sync(transfer_stablecoin(quorral_utils::crypto::view(k), kFrom, kTo, "12.5", node.url(), 8453, 200000));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Confirmed);
    EXPECT_EQ(token_balance(node, kBaseUsdt, kTo), hex_word("0xbebc20"));  // 12500000
    // The amount is logged with two decimals ("12.50"), and the token address may appear in lower
    // case or in mixed case.
    EXPECT_TRUE(log.contains("(12.50 " + std::string(kBaseUsdt) + ") gas_limit=200000") ||
                log.contains("(12.50 0xfde4C96c8593536E31F229EA8f37b2ADa2699bb2) gas_limit=200000"));
    // 1.2345678 has seven fraction digits, and the seventh is cut. That moves 1234567 units, so
    // the balance grows from 12500000 to 13734567, which is 0xd192a7.
    sent = run_sync(
        transfer_stablecoin(quorral_utils::crypto::view(k), kFrom, kTo, "1.2345678", node.url(), 8453, 200000));
    ASSERT_TRUE(sent);
    EXPECT_EQ(token_balance(node, kBaseUsdt, kTo), hex_word("0xd192a7"));  // 12500000 + 1234567

    // A reverting transfer (more than the balance) is on chain and failed: the hash comes back.
    sent = run_sync(transfer_stablecoin(quorral_utils::crypto::view(k), kFrom, kTo, "1000", node.url(), 8453, 200000));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Failed);
    ASSERT_TRUE(sent->failure);
    EXPECT_EQ(*sent->failure->message, "transaction " + sent->hash + " failed with status 0x0");
    EXPECT_EQ(node.call("eth_getTransactionReceipt", {sent->hash})["status"], "0x0");

    // Refusals before anything is sent.
    auto no_usdt =
        run_sync(transfer_stablecoin(quorral_utils::crypto::view(k), kFrom, kTo, "1", node.url(), 1337, 200000));
    ASSERT_FALSE(no_usdt);
    EXPECT_EQ(*no_usdt.error().message, "USDT is not available on chain 1337");
    // "0x12" is a single byte, not 20.
    auto bad_to =
        run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, "0x12", "1", node.url(), 8453, 200000));
    ASSERT_FALSE(bad_to);
    EXPECT_EQ(*bad_to.error().message, "address must be 20 bytes, got 1");
    // Exponent notation is not accepted as an amount.
    auto bad_amount =
        run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "1e5", node.url(), 8453, 200000));
    ASSERT_FALSE(bad_amount);
    EXPECT_NE(bad_amount.error().message->find("invalid amount"), std::string::npos);
    // 100000 ETH exceeds the 1000 held, so the node refuses it at broadcast. That comes back as an
    // error, not as a Failed state.
    auto no_funds =
        run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "100000", node.url(), 8453, 200000));
    ASSERT_FALSE(no_funds);
    EXPECT_NE(no_funds.error().message->find("broadcasting transaction"), std::string::npos);
}

TEST(EvmTransferTest, BscUsdtUsesEighteenDecimals) {
    test_support::EvmNode node(56);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");
    node.place_token(kBscUsdt, 18);
    node.mint(kBscUsdt, kFrom, "5000000000000000000");
    auto k = key();
    auto sent =
        run_sync(transfer_stablecoin(quorral_utils::crypto::view(k), kFrom, kTo, "1.5", node.url(), 56, 200000));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Confirmed);
    EXPECT_EQ(token_balance(node, kBscUsdt, kTo), hex_word("0x14d1120d7b160000"));  // 1.5 * 10^18
}

// Two sends from one address at once: both land, with consecutive nonces.
TEST(EvmTransferTest, ConcurrentSendsFromOneAddressTakeConsecutiveNonces) {
    test_support::EvmNode node(8453);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");  // 1000 ETH
    auto k = key();
    // One SenderLocks, shared through the options, serialises sends per address. Two threads run
    // the same io_context, so both coroutines can be in progress at once.
    SenderLocks locks;
    auto options = quick();
    options.locks = &locks;
    const auto before =
        std::stoull(node.call("eth_getTransactionCount", {kFrom, "latest"}).get<std::string>(), nullptr, 16);

    boost::asio::io_context ioc;
    auto a = boost::asio::co_spawn(
        ioc, transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "0.5", node.url(), 8453, 21000, options),
        boost::asio::use_future);
    auto b = boost::asio::co_spawn(
        ioc, transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "0.25", node.url(), 8453, 21000, options),
        boost::asio::use_future);
    std::thread t([&] { ioc.run(); });
    ioc.run();
    t.join();
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra) << ra.error().display();
    ASSERT_TRUE(rb) << rb.error().display();
    EXPECT_EQ(ra->state, SendState::Confirmed);
    EXPECT_EQ(rb->state, SendState::Confirmed);
    std::set<std::uint64_t> nonces;
    for (const auto& h : {ra->hash, rb->hash})
        nonces.insert(std::stoull(node.call("eth_getTransactionByHash", {h})["nonce"].get<std::string>(), nullptr, 16));
    // The nonces are before and before + 1, so neither was reused.
    EXPECT_EQ(nonces, (std::set<std::uint64_t>{before, before + 1}));
    EXPECT_EQ(node.call("eth_getBalance", {kTo, "latest"}).get<std::string>(), "0xa688906bd8b0000");  // 0.75 ETH
    // No lock entries remain once both sends have finished.
    EXPECT_EQ(locks.live(), 0u);
}

// A node that does not mine: the send comes back Pending with its hash, and
// the follow-up settles the history entry once a block arrives.
TEST(EvmTransferTest, UnminedSendIsPendingAndTheFollowUpSettlesIt) {
    // The temporary home holds the runtime directory whose state.json is checked at the end.
    test_support::TempHome home;
    test_support::EvmNode node(8453);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");  // 1000 ETH
    auto k = key();
    node.call("miner_stop", nlohmann::json::array());
    test_support::LogCapture log;
    auto sent =
        run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "0.5", node.url(), 8453, 21000, quick()));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, SendState::Pending);
    EXPECT_TRUE(sent->hash.starts_with("0x"));
    EXPECT_TRUE(log.contains("Transaction " + sent->hash + " broadcast but not confirmed within 1s"));
    // While the receipt is missing, evm_verdict gives no verdict.
    EXPECT_FALSE(run_sync(evm_verdict(node.url(), sent->hash, 5)));

    auto shared = std::make_shared<state::SharedState>();
    (*shared->try_write())
        ->record_transaction({state::TransactionType::Transfer, "0.5", "ETH", "Main", "x", sent->hash, 1,
                              state::TransactionStatus::Pending, std::nullopt});
    boost::asio::io_context ioc;
    // The follow-up runs on ioc with the chain family, node URL and hash of the send. After 300 ms
    // with no block, the entry must still be pending.
    spawn_follow_up(ioc.get_executor(), shared, nullptr, {chain::ChainFamily::Evm, node.url(), sent->hash},
                    {std::chrono::milliseconds(100), std::chrono::seconds(20)}, 5);
    std::thread t([&] { ioc.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ((*shared->try_read())->transactions[0].status, state::TransactionStatus::Pending);
    node.call("miner_start", nlohmann::json::array());
    t.join();  // the follow-up ends once it saw the receipt
    EXPECT_EQ((*shared->try_read())->transactions[0].status, state::TransactionStatus::Confirmed);
    // The settled status is also persisted to state.json.
    EXPECT_NE(test_support::read_all(home.runtime() + "/state.json").find("\"Confirmed\""), std::string::npos);
}

// A node that never answers holds no send for ever.
TEST(EvmTransferTest, SilentNodeTimesOut) {
    test_support::Process standin({"node", test_support::testing_dir() + "/solana/server.js"});
    auto port = standin.wait_for_port();
    // The control request makes the local server hang instead of answering.
    test_support::http(port, "POST", "/control/fault", R"({"hang": true, "times": -1})");
    auto k = key();
    auto options = quick();
    // With a one-second RPC timeout, the first call (the nonce query) fails, and the whole send
    // must end in under five seconds.
    options.rpc_timeout_secs = 1;
    auto start = std::chrono::steady_clock::now();
    auto sent = run_sync(transfer_native(quorral_utils::crypto::view(k), kFrom, kTo, "1",
                                         "http://127.0.0.1:" + std::to_string(port), 8453, 21000, options));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message->find("querying nonce"), std::string::npos) << sent.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
