// The transfer routes in-process, where the time limits can be shortened: a
// send the node does not mine answers "pending" and is settled later; an open
// token without a wallet session is refused; two sends at once both land.
#include <gtest/gtest.h>

#include <thread>

#include "state/shared.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "test_support.hpp"
#include "transfers/context.hpp"

using namespace vantelle_server;
using nlohmann::json;

namespace {

const char* kFrom = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";  // the node's account 0
// The private key of kFrom as 64 hex digits.
const char* kKeyHex = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kTo = "0x1111111111111111111111111111111111111111";

// Parses kKeyHex two hex digits at a time into the 32-byte key.
quorral_utils::crypto::SecretBytes key() {
    quorral_utils::crypto::SecretBytes k;
    for (std::size_t i = 0; i < 64; i += 2)
        k.push_back(std::uint8_t(std::stoul(std::string(kKeyHex + i, 2), nullptr, 16)));
    return k;
}

// A session holding the node's account 0 as the main wallet, on Base at `rpc`.
std::string open_session(test_support::LocalServer& server, const std::string& rpc) {
    // A one-second confirm limit makes a send that the node does not mine stop waiting quickly and
    // answer pending. The shortened follow-up durations let the later settlement land inside the
    // test's ten-second wait.
    auto& limits = server.app().transfers->limits;
    limits.confirm_limit = std::chrono::seconds(1);
    server.app().transfers->follow_up = {std::chrono::milliseconds(100), std::chrono::seconds(30)};
    // Installs wallet-0's key and address and an active session on Base, pointed at the local
    // node, before the token is issued.
    server.with_state([&](state::AppState& st) {
        st.evm_keys["wallet-0"] = key();
        st.evm_addresses["wallet-0"] = kFrom;
        st.session_active = true;
        st.settings.network = "base";
        st.settings.custom_rpc_url = rpc;
    });
    return server.add_token();
}

wire::Reply post(const test_support::LocalServer& s, const std::string& path, const json& body,
                 const std::string& token) {
    return wire::request(s.rest_port(), "POST", path, {wire::bearer(token), {"Content-Type", "application/json"}},
                         body.dump());
}

}  // namespace

TEST(TransferRoutesTest, UnminedSendAnswersPendingAndSettlesLater) {
    test_support::EvmNode node(8453);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");  // 1000 ETH
    test_support::LocalServer server;
    auto token = open_session(server, node.url());
    // Mining stops only after the session is set up, so the send is broadcast but gets no receipt
    // within the one-second limit.
    node.call("miner_stop", json::array());

    auto r = wire::request(server.rest_port(), "POST", "/api/wallet/send",
                           {wire::bearer(token), {"Content-Type", "application/json"}},
                           json({{"to_address", kTo}, {"token", "ETH"}, {"amount", "0.5"}}).dump(), std::nullopt);
    // The answer is 202 rather than 200 for a send that was broadcast but not confirmed. The
    // history entry is already written with the same hash.
    ASSERT_EQ(r.status, 202u) << r.body;
    auto reply = json::parse(r.body);
    EXPECT_EQ(reply["status"], "pending");
    std::string hash = reply["tx_hash"];
    // Each call reads a copy of the first history entry under the state lock, so the loop below
    // sees the follow-up's updates.
    auto entry = [&] { return server.with_state([](state::AppState& st) { return st.transactions.at(0); }); };
    EXPECT_EQ(entry().status, state::TransactionStatus::Pending);
    EXPECT_EQ(entry().transaction_hash, hash);

    // Once mining resumes, the follow-up can see the receipt. The loop polls every 50 ms for at
    // most ten seconds.
    node.call("miner_start", json::array());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (entry().status == state::TransactionStatus::Pending && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entry().status, state::TransactionStatus::Confirmed);
    // 0.5 ETH is 5 * 10^17 wei, which the node reports as this hex quantity.
    EXPECT_EQ(node.call("eth_getBalance", {kTo, "latest"}), "0x6f05b59d3b20000");
}

TEST(TransferRoutesTest, ConcurrentSendsFromOneWalletBothLand) {
    test_support::EvmNode node(8453);
    node.set_balance(kFrom, "0x3635c9adc5dea00000");  // 1000 ETH
    test_support::LocalServer server;
    auto token = open_session(server, node.url());
    wire::Reply a, b;
    // One send runs on a second thread while the other runs here, so both requests reach the
    // server for the same wallet at once.
    std::thread t([&] {
        a = post(server, "/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}}, token);
    });
    b = post(server, "/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "2"}}, token);
    t.join();
    ASSERT_EQ(a.status, 200u) << a.body;
    ASSERT_EQ(b.status, 200u) << b.body;
    EXPECT_EQ(node.call("eth_getBalance", {kTo, "latest"}), "0x29a2241af62c0000");  // 3 ETH
    auto nonce = [&](const wire::Reply& r) {
        return std::stoull(node.call("eth_getTransactionByHash", json::array({json::parse(r.body)["tx_hash"]}))["nonce"]
                               .get<std::string>(),
                           nullptr, 16);
    };
    // Both nonces come from the node's account 0. Non-negative values that sum to 1 can only be 0
    // and 1, so neither send reused the other's nonce.
    EXPECT_EQ(nonce(a) + nonce(b), 1u);  // 0 and 1
    EXPECT_EQ(server.with_state([](state::AppState& st) { return st.transactions.size(); }), 2u);
}

// A token without a seed session (an external wallet's sign-in): every route
// refuses, the agent checks of transfer and refund coming first.
TEST(TransferRoutesTest, TokenWithoutSessionIsRefused) {
    // The token is issued without any seed session. The manifest written here makes wallet-1 an
    // agent, so the agent check can be told apart from the session check.
    test_support::LocalServer server;
    auto token = server.add_token();
    test_support::write_all(server.runtime() + "/wallets.json",
                            R"({"wallets":[{"index":0,"wallet_type":"Main","label":"Main Wallet"},)"
                            R"({"index":1,"wallet_type":"Agent","label":"A"}]})");
    struct Case {
        const char* path;
        json body;
        unsigned status;
        const char* error;
    } cases[] = {
        {"/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}}, 403, "wallet not unlocked"},
        {"/api/wallet/withdraw", {{"token", "ETH"}, {"amount", "1"}}, 403, "wallet not unlocked"},
        {"/api/wallet/fund-agent",
         {{"agent_wallet_id", "wallet-1"}, {"token", "ETH"}, {"amount", "1"}},
         403,
         "wallet not unlocked"},
        {"/api/wallet/transfer",
         {{"from_wallet", "wallet-1"}, {"to_address", kTo}, {"token", "USDT"}, {"amount", "1"}},
         403,
         "wallet not unlocked"},
        {"/api/wallet/transfer",
         {{"from_wallet", "wallet-0"}, {"to_address", kTo}, {"token", "USDT"}, {"amount", "1"}},
         403,
         "operation restricted to agent wallets"},
        {"/api/wallet/refund",
         {{"wallet_id", "wallet-1"}, {"token", "USDT"}, {"amount", "1"}},
         403,
         "wallet not unlocked"},
        {"/api/wallet/refund",
         {{"wallet_id", "wallet-2"}, {"token", "USDT"}, {"amount", "1"}},
         403,
         "operation restricted to agent wallets"},
    };
    // The whole reply body is compared, so each refusal must carry exactly one error field. A
    // transfer from wallet-0 and a refund of wallet-2 (absent from the manifest) fail the agent
    // check before the missing session is noticed.
    for (const auto& c : cases) {
        auto r = post(server, c.path, c.body, token);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(json::parse(r.body), json({{"error", c.error}})) << c.path;
    }
    // A malformed body is refused before the token check; a number amount is malformed.
    auto bad = wire::request(server.rest_port(), "POST", "/api/wallet/send", {{"Content-Type", "application/json"}},
                             R"({"to_address":"x","token":"ETH","amount":1})");
    // No token is sent, yet the answer is 400: the body is validated before authentication.
    EXPECT_EQ(bad.status, 400u);
    auto no_token =
        wire::request(server.rest_port(), "POST", "/api/wallet/refund", {{"Content-Type", "application/json"}},
                      R"({"wallet_id":"wallet-1","token":"ETH","amount":"1"})");
    // With a well-formed body, the missing token is what gets refused.
    EXPECT_EQ(no_token.status, 401u);
}

// A stored network id missing from the table refuses the send before any key
// is read or any node is asked (every transfer route takes the same guard).
TEST(TransferRoutesTest, UnknownStoredNetworkRefusesTransfers) {
    test_support::LocalServer server;
    auto token = open_session(server, "http://127.0.0.1:9/");
    // "atlantis" is stored after the session is opened, so the session itself is valid and only
    // the network lookup can refuse.
    server.with_state([](state::AppState& st) { st.settings.network = "atlantis"; });
    auto r = post(server, "/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "0.5"}}, token);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_NE(r.body.find("unknown network: atlantis"), std::string::npos) << r.body;
    // No history entry is written for the refused send.
    EXPECT_TRUE(server.with_state([](state::AppState& st) { return st.transactions.empty(); }));
}
