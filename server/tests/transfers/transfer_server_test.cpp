// The transfer routes of the real server binary, with HOME in a temporary
// directory, a local EVM node (ganache) or the Solana stand-in as the custom
// RPC endpoint, and balances read back from the chain.
#include <gtest/gtest.h>

#include "support/peers.hpp"
#include "support/wire.hpp"
#include "test_support.hpp"

using nlohmann::json;
using test_support::BackendStandIn;
using test_support::Process;
using test_support::TempDir;

namespace {

// The fixed recovery phrase imported by open; the wallet addresses below follow from it.
const char* kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* kMain = "0x9858effd232b4033e47d90003d41ec34ecaeda94";   // wallet-0 of that phrase
const char* kAgent = "0x6fac4d18c912343bf86fa7049364dd4e424ab9c0";  // wallet-1
// The main wallet's Solana address. The Solana test funds it, and sends from the main wallet
// succeed only if it matches what the server derives from the phrase.
const char* kMainSol = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
const char* kTo = "0x1111111111111111111111111111111111111111";
const char* kCold = "0x2222222222222222222222222222222222222222";
// The node places the token contracts at these addresses, so sends succeed only if the server uses
// the same USDT addresses for Base and for BSC.
const char* kBaseUsdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";
const char* kBscUsdt = "0x55d398326f99059ff775485246999027b3197955";
// The USDT mint registered with the local Solana server, with 6 decimals.
const char* kMint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
const char* kSolTo = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";

// Runs the server binary as a child process with HOME in a temporary directory, so its state, log
// and other files under .vantelle stay apart from the user's. Members are destroyed in reverse
// order, so proc_ goes before home_.
class Server {
public:
    Server(const std::string& backend_url) : rest_(wire::free_port()), ws_(wire::free_port()) {
        while (ws_ == rest_) ws_ = wire::free_port();
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{SERVER_BINARY},
            std::map<std::string, std::optional<std::string>>{{"HOME", home_.path()},
                                                              {"VANTELLE_REST_PORT", std::to_string(rest_)},
                                                              {"VANTELLE_WS_PORT", std::to_string(ws_)},
                                                              {"VANTELLE_BACKEND_URL", backend_url}},
            home_.path() + "/stderr.txt");
        // The constructor throws if the REST port never starts listening, so a test fails at once
        // rather than on its first request.
        if (!wire::wait_listening(rest_)) throw std::runtime_error("server did not start");
    }
    // The Authorization header is added only for a non-empty token, which lets tests send requests
    // without one.
    test_support::HttpReply post(const std::string& path, const json& body, const std::string& token = "") const {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
        return test_support::http(rest_, "POST", path, body.dump(), headers);
    }
    // The newest history entry, as state.json holds it.
    json history() const {
        // Each call rereads state.json, so it shows what the server has persisted; entry 0 is the
        // newest.
        return json::parse(test_support::read_all(home_.path() + "/.vantelle/state.json"))["transactions"];
    }
    std::string log() const { return test_support::read_all(home_.path() + "/.vantelle/server.log"); }
    // Imports the fixed phrase, adds one agent wallet, points the network at `rpc`.
    std::string open(const std::string& network, const std::string& rpc) {
        // The import answers with the admin token that every later call uses; if the import fails,
        // open throws with the server's reply body.
        auto imported = post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}});
        if (imported.status != 200) throw std::runtime_error(imported.body);
        std::string token = imported.json()["admin_token"];
        // The result of create-agent is not checked; the new agent becomes wallet-1, labelled
        // Helper in the history. Network and RPC URL are set in two separate requests, each
        // required to return 200.
        post("/api/wallet/create-agent", {{"label", "Helper"}}, token);
        if (post("/api/settings", {{"network", network}}, token).status != 200) throw std::runtime_error("network");
        if (post("/api/settings", {{"custom_rpc_url", rpc}}, token).status != 200) throw std::runtime_error("rpc");
        return token;
    }

private:
    TempDir home_;
    unsigned rest_, ws_;
    std::unique_ptr<Process> proc_;
};

std::string token_balance(const test_support::EvmNode& node, const std::string& token, const std::string& owner) {
    // The call data is a four-byte selector plus the owner's 20 bytes left-padded with 24 zero hex
    // digits into a 32-byte word.
    std::string data = "0x70a08231" + std::string(24, '0') + owner.substr(2);
    auto word = node.call("eth_call", {{{"to", token}, {"data", data}}, "latest"}).get<std::string>();
    // Strips the leading zeros of the answer: a word ending in bebc20 becomes "0xbebc20", and an
    // all-zero word keeps its last digit and becomes "0x0".
    return "0x" + word.substr(word.find_first_not_of('0', 2) == std::string::npos ? word.size() - 1
                                                                                  : word.find_first_not_of('0', 2));
}

std::string native_balance(const test_support::EvmNode& node, const std::string& owner) {
    return node.call("eth_getBalance", {owner, "latest"}).get<std::string>();
}

// Checks the fields of one history entry; the status defaults to Confirmed.
void expect_entry(const json& e, const char* type, const char* amount, const char* token, const char* from,
                  const char* to, const std::string& hash, const char* status = "Confirmed") {
    EXPECT_EQ(e["transaction_type"], type);
    EXPECT_EQ(e["amount"], amount);
    EXPECT_EQ(e["token"], token);
    EXPECT_EQ(e["from_label"], from);
    EXPECT_EQ(e["to_label"], to);
    EXPECT_EQ(e["transaction_hash"], hash);
    EXPECT_EQ(e["status"], status);
}

}  // namespace

TEST(TransferServerTest, EvmRoutesMoveExactAmountsAndRecordThem) {
    BackendStandIn backend;
    test_support::EvmNode node(8453);
    node.place_token(kBaseUsdt, 6);
    // The token has 6 decimals, so 100000000 base units are 100 USDT held by the main wallet.
    node.mint(kBaseUsdt, kMain, "100000000");
    node.set_balance(kMain, "0x8ac7230489e80000");  // 10 ETH
    Server s(backend.url());
    auto token = s.open("base", node.url());

    // send: native coin, then USDT written in lower case (recorded as written).
    auto r = s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "eth"}, {"amount", "0.01"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    std::string hash = r.json()["tx_hash"];
    // The whole body is compared, so a success carries only status and tx_hash.
    EXPECT_EQ(r.body, json({{"status", "ok"}, {"tx_hash", hash}}).dump());
    EXPECT_EQ(native_balance(node, kTo), "0x2386f26fc10000");
    // The token is recorded as written ("eth"), and the recipient label is the address shortened
    // to its first six and last four characters.
    expect_entry(s.history()[0], "Transfer", "0.01", "eth", "Main Wallet", "0x1111...1111", hash);

    r = s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "usdt"}, {"amount", "12.5"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    // 12.5 USDT at 6 decimals is 12500000 base units, which is 0xbebc20.
    EXPECT_EQ(token_balance(node, kBaseUsdt, kTo), "0xbebc20");
    expect_entry(s.history()[0], "Transfer", "12.5", "usdt", "Main Wallet", "0x1111...1111", r.json()["tx_hash"]);

    // fund-agent, then the agent's own sends: transfer (USDT only) and refund.
    r = s.post("/api/wallet/fund-agent", {{"agent_wallet_id", "wallet-1"}, {"token", "ETH"}, {"amount", "1"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    // 1 ETH is 10^18 wei. The agent now has native coin to pay gas for its own USDT sends below.
    EXPECT_EQ(native_balance(node, kAgent), "0xde0b6b3a7640000");
    expect_entry(s.history()[0], "Fund", "1", "ETH", "Main Wallet", "Helper", r.json()["tx_hash"]);
    r = s.post("/api/wallet/fund-agent", {{"agent_wallet_id", "wallet-1"}, {"token", "USDT"}, {"amount", "5"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    // Transfer and refund both spend from the agent wallet itself, which holds the 5 USDT just
    // funded.
    r = s.post("/api/wallet/transfer",
               {{"from_wallet", "wallet-1"}, {"to_address", kTo}, {"token", "Usdt"}, {"amount", "1.25"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(token_balance(node, kBaseUsdt, kTo), "0xd1cef0");  // 12.5 + 1.25
    expect_entry(s.history()[0], "Transfer", "1.25", "Usdt", "Helper", "0x1111...1111", r.json()["tx_hash"]);
    r = s.post("/api/wallet/refund", {{"wallet_id", "wallet-1"}, {"token", "USDT"}, {"amount", "2"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(token_balance(node, kBaseUsdt, kAgent), "0x1ab3f0");  // 5 - 1.25 - 2 = 1.75
    expect_entry(s.history()[0], "Refund", "2", "USDT", "Helper", "Main Wallet", r.json()["tx_hash"]);

    // withdraw: refused until a cold address is set, then sent there.
    r = s.post("/api/wallet/withdraw", {{"token", "ETH"}, {"amount", "0.5"}}, token);
    // The refused withdraw is answered without writing a history entry.
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.json(), json({{"error", "no cold wallet address configured"}}));
    ASSERT_EQ(s.post("/api/wallet/set-cold", {{"address", kCold}}, token).status, 200u);
    r = s.post("/api/wallet/withdraw", {{"token", "ETH"}, {"amount", "0.5"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(native_balance(node, kCold), "0x6f05b59d3b20000");
    expect_entry(s.history()[0], "Withdraw", "0.5", "ETH", "Main Wallet", "Cold Wallet", r.json()["tx_hash"]);
    // Seven entries: two sends, two funds, the transfer, the refund and the withdraw. The refused
    // withdraw added none.
    EXPECT_EQ(s.history().size(), 7u);

    // A transfer that fails on chain (more USDT than the wallet holds) is recorded
    // as Failed with its hash, and answered as a failure.
    r = s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "USDT"}, {"amount", "100000"}}, token);
    // The send is answered 500, while its history entry keeps the hash and the failure text built
    // from the receipt.
    EXPECT_EQ(r.status, 500u);
    auto failed = s.history()[0];
    EXPECT_EQ(failed["status"], "Failed");
    std::string failed_hash = failed["transaction_hash"];
    EXPECT_TRUE(failed_hash.starts_with("0x"));
    EXPECT_EQ(failed["error"], "transaction " + failed_hash + " failed with status 0x0");
    EXPECT_NE(r.json()["error"].get<std::string>().find("transaction failed: "), std::string::npos);
    EXPECT_NE(r.json()["error"].get<std::string>().find(failed_hash), std::string::npos);

    // Refusals: the texts of each check, and nothing recorded.
    struct Refusal {
        const char* path;
        json body;
        unsigned status;
        std::string error;  // empty: only the prefix "transaction failed: " is checked
    } refusals[] = {
        {"/api/wallet/send", {{"to_address", kTo}, {"token", "BTC"}, {"amount", "1"}}, 400, "unsupported token: BTC"},
        {"/api/wallet/send", {{"to_address", kTo}, {"token", "SOL"}, {"amount", "1"}}, 400, "unsupported token: SOL"},
        {"/api/wallet/send",
         {{"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}, {"from_wallet", "wallet-5"}},
         400,
         "wallet not found: wallet-5"},
        {"/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "a lot"}}, 500, ""},
        {"/api/wallet/send", {{"to_address", "0x12"}, {"token", "ETH"}, {"amount", "1"}}, 500, ""},
        {"/api/wallet/transfer",
         {{"from_wallet", "wallet-0"}, {"to_address", kTo}, {"token", "USDT"}, {"amount", "1"}},
         403,
         "operation restricted to agent wallets"},
        {"/api/wallet/transfer",
         {{"from_wallet", "wallet-0"}, {"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}},
         400,
         "unsupported token: ETH"},
        {"/api/wallet/fund-agent",
         {{"agent_wallet_id", "wallet-0"}, {"token", "ETH"}, {"amount", "1"}},
         403,
         "operation restricted to agent wallets"},
        {"/api/wallet/fund-agent",
         {{"agent_wallet_id", "wallet-9"}, {"token", "ETH"}, {"amount", "1"}},
         400,
         "agent wallet not found: wallet-9"},
        {"/api/wallet/refund",
         {{"wallet_id", "wallet-0"}, {"token", "ETH"}, {"amount", "1"}},
         403,
         "operation restricted to agent wallets"},
        {"/api/wallet/refund",
         {{"wallet_id", "wallet-01"}, {"token", "ETH"}, {"amount", "1"}},
         400,
         "wallet key not available"},
        {"/api/wallet/refund",
         {{"wallet_id", "wallet-1"}, {"token", "DOGE"}, {"amount", "1"}},
         400,
         "unsupported token: DOGE"},
    };
    // On transfer, the token check comes before the agent check: wallet-0 with ETH gets
    // "unsupported token", and with USDT the agent refusal. On refund, "wallet-01" passes the
    // agent check as index 1, but its key is looked up under the exact id and not found. An
    // unparsable amount and a one-byte address are answered 500 with the "transaction failed: "
    // prefix.
    for (const auto& c : refusals) {
        r = s.post(c.path, c.body, token);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump() << " " << r.body;
        if (c.error.empty())
            EXPECT_EQ(r.json()["error"].get<std::string>().rfind("transaction failed: ", 0), 0u) << r.body;
        else
            EXPECT_EQ(r.json(), json({{"error", c.error}})) << c.path << " " << c.body.dump();
    }
    // Only the failed on-chain send was added; none of the refusals were recorded.
    EXPECT_EQ(s.history().size(), 8u);

    // Without a token, and with a locked wallet.
    EXPECT_EQ(s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}}).status, 401u);
    // Lock ends the session, unlock with the passphrase issues a new token t2, and locking again
    // ends that session too.
    s.post("/api/wallet/lock", json::object(), token);
    auto t2 = s.post("/api/wallet/unlock", {{"passphrase", "p"}}).json()["admin_token"].get<std::string>();
    s.post("/api/wallet/lock", json::object(), t2);
    // A token that outlived the session is refused as any unknown token.
    EXPECT_EQ(s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "ETH"}, {"amount", "1"}}, t2).status, 401u);
    EXPECT_EQ(s.history().size(), 8u);
    // The server log records the amount and the token exactly as the caller wrote them.
    EXPECT_NE(s.log().find("Sent 0.01 eth from wallet-0 to " + std::string(kTo) + " (tx: " + hash + ")"),
              std::string::npos);
}

TEST(TransferServerTest, BscUsdtSendsEighteenDecimals) {
    BackendStandIn backend;
    test_support::EvmNode node(56);
    // On BSC the token has 18 decimals, so 3000000000000000000 units are 3 USDT.
    node.place_token(kBscUsdt, 18);
    node.mint(kBscUsdt, kMain, "3000000000000000000");
    node.set_balance(kMain, "0x8ac7230489e80000");
    Server s(backend.url());
    auto token = s.open("bsc", node.url());
    auto r = s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "USDT"}, {"amount", "1.5"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    // 1.5 USDT at 18 decimals is 1.5 * 10^18 units.
    EXPECT_EQ(token_balance(node, kBscUsdt, kTo), "0x14d1120d7b160000");
    r = s.post("/api/wallet/send", {{"to_address", kTo}, {"token", "bnb"}, {"amount", "2"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    // 2 BNB is 2 * 10^18 wei.
    EXPECT_EQ(native_balance(node, kTo), "0x1bc16d674ec80000");
}

TEST(TransferServerTest, SolanaRoutesAgainstTheStandIn) {
    BackendStandIn backend;
    // The Solana side is a Node.js script run as a child process, which reports the port it
    // listens on.
    Process solana({"node", test_support::testing_dir() + "/solana/server.js"});
    unsigned port = solana.wait_for_port();
    // POSTs the JSON body to /control/<what>, or sends no body for GET, and returns the reply
    // parsed as JSON.
    auto control = [&](const std::string& what, const json& body = json::object(), const std::string& m = "POST") {
        return test_support::http(port, m, "/control/" + what, m == "POST" ? body.dump() : "").json();
    };
    // The main wallet gets 5 SOL (5 * 10^9 lamports), a 6-decimal mint is registered, and the main
    // wallet gets a token account holding 10000000 units, which is 10 USDT.
    control("balance", {{"address", kMainSol}, {"lamports", 5'000'000'000ULL}});
    control("mint", {{"mint", kMint}, {"decimals", 6}});
    control("token-account", {{"owner", kMainSol}, {"mint", kMint}, {"amount", "10000000"}});
    Server s(backend.url());
    auto token = s.open("solana", "http://127.0.0.1:" + std::to_string(port));

    auto r = s.post("/api/wallet/send", {{"to_address", kSolTo}, {"token", "sol"}, {"amount", "0.25"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    std::string sig = r.json()["tx_hash"];
    // 0.25 SOL is 250000000 lamports.
    EXPECT_EQ(control("state", {}, "GET")["balances"][kSolTo], 250000000);
    // Solana addresses are shortened by the same six-and-four rule.
    expect_entry(s.history()[0], "Transfer", "0.25", "sol", "Main Wallet", "9hSR6S...GWBu", sig);

    // USDT to a wallet without a token account creates it; the refund back to
    // the main wallet finds the main wallet's account in place.
    r = s.post("/api/wallet/fund-agent", {{"agent_wallet_id", "wallet-1"}, {"token", "USDT"}, {"amount", "3"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(s.history()[0]["to_label"], "Helper");
    auto txs = control("transactions", {}, "GET");
    // In the last transaction's effects, the agent's token account is created first, and then 3
    // USDT move as 3000000 base units.
    EXPECT_EQ(txs.back()["effects"][0]["kind"], "create_ata");
    EXPECT_EQ(txs.back()["effects"][1]["amount"], "3000000");
    // The agent's Solana address is read from the created account's owner and given 1 SOL so it
    // can pay for the refund.
    std::string agent_sol = txs.back()["effects"][0]["owner"];
    control("balance", {{"address", agent_sol}, {"lamports", 1'000'000'000ULL}});
    r = s.post("/api/wallet/refund", {{"wallet_id", "wallet-1"}, {"token", "usdt"}, {"amount", "0.5"}}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
    txs = control("transactions", {}, "GET");
    // There is only one effect and no account creation, since the main wallet's token account
    // already exists. 0.5 USDT is 500000 units, and the agent is the signer.
    ASSERT_EQ(txs.back()["effects"].size(), 1u);
    EXPECT_EQ(txs.back()["effects"][0]["amount"], "500000");
    EXPECT_EQ(txs.back()["signers"][0], agent_sol);
    expect_entry(s.history()[0], "Refund", "0.5", "usdt", "Helper", "Main Wallet", r.json()["tx_hash"]);

    r = s.post("/api/wallet/send", {{"to_address", kSolTo}, {"token", "ETH"}, {"amount", "1"}}, token);
    // ETH is not accepted as a token on the Solana network.
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.json(), json({{"error", "unsupported token: ETH"}}));
}
