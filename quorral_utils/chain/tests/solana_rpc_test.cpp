#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sodium.h>

#include "quorral_utils/chain/solana_rpc.hpp"
#include "support/peer.hpp"

namespace http = quorral_utils::http;
namespace solana = quorral_utils::solana;
using nlohmann::json;
using solana::SolanaRpcClient;
using solana::TokenAccountBalance;
using test_support::PeerProcess;
using test_support::run_sync;

namespace {

std::string msg(const quorral_utils::error::KrelError& e) { return std::string(e.message_or_placeholder()); }

const char* kOwner = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";
const char* kMint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";

// HTTP helper for the control and __requests endpoints. A transport failure throws, but any status
// is handed back to the caller.
http::Response http_call(const std::string& url, http::Method method, const std::string& body = "") {
    http::Request req;
    req.method = method;
    req.url = url;
    req.body = body;
    req.headers = {{"Content-Type", "application/json"}};
    req.timeout = std::chrono::seconds(10);
    auto res = run_sync(http::request(req));
    if (!res) throw std::runtime_error(std::string(res.error().message_or_placeholder()));
    return *res;
}

// The Solana stand-in of testing/solana and its control endpoint.
class SolanaStandIn {
public:
    SolanaStandIn() : peer_({"node", test_support::testing_dir() + "/solana/server.js"}) {}
    std::string url() const { return peer_.url(); }
    // POSTs to /control/<what>. Any status other than 200 throws with the body, so a refused setup
    // stops the test at once.
    json control(const std::string& what, const json& body = json::object()) const {
        auto res = http_call(url() + "/control/" + what, http::Method::Post, body.dump());
        if (res.status != 200) throw std::runtime_error("control " + what + ": " + res.body);
        return json::parse(res.body);
    }
    // A GET with no status check; the body must be JSON.
    json get(const std::string& what) const {
        return json::parse(http_call(url() + "/control/" + what, http::Method::Get).body);
    }
    void fault(const json& f) const { control("fault", f); }

private:
    PeerProcess peer_;
};

// The buffer is as long as the text, which is always enough because base64 decodes to fewer bytes.
// It uses the standard alphabet with padding, throws on invalid input, and is cut to the written
// length after decoding.
std::vector<std::uint8_t> from_base64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad base64");
    out.resize(len);
    return out;
}

// A missing file gives an empty stream, which json::parse rejects with an exception.
json fixture(const std::string& name) {
    std::ifstream in(test_support::testing_dir() + "/solana/fixtures/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

}  // namespace

TEST(SolanaRpcTest, RequestTextsIdsAndTrailingSlash) {
    json routes = {
        {"/", json{{"json", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"value", {{"blockhash", "H"}}}}}}}}}};
    PeerProcess node({"node", test_support::testing_dir() + "/http/scripted_server.js", routes.dump()});
    // The trailing slash is dropped from the base URL, as the next check shows.
    auto a = SolanaRpcClient::with_timeout(node.url() + "/", 15);
    EXPECT_EQ(a.http().base_url(), node.url());
    EXPECT_EQ(*run_sync(a.get_latest_blockhash()), "H");
    (void)run_sync(
        a.get_balance_lamports(kOwner));  // the canned reply lacks "value"; only the request text matters here
    EXPECT_TRUE(run_sync(a.get_token_account(kOwner, kMint)));
    auto b = SolanaRpcClient::with_timeout(node.url(), 15);
    // send_transaction base64-encodes these bytes: 01 fe ff splits into the 6-bit groups 000000
    // 011111 111011 111111, which is "Af7/".
    std::vector<std::uint8_t> wire{0x01, 0xfe, 0xff};
    (void)run_sync(b.send_transaction(wire));

    auto seen = json::parse(http_call(node.url() + "/__requests", http::Method::Get).body);
    std::vector<std::string> bodies;
    for (const auto& r : seen) {
        EXPECT_EQ(r["path"], "/");
        bodies.push_back(r["body"]);
    }
    // Every method asks for "confirmed" commitment. Ids run 1 to 3 on a and restart at 1 on b. The
    // token lookup filters by mint and asks for jsonParsed data.
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","method":"getLatestBlockhash","params":[{"commitment":"confirmed"}],"id":1})",
            R"({"jsonrpc":"2.0","method":"getBalance","params":["9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu",{"commitment":"confirmed"}],"id":2})",
            R"({"jsonrpc":"2.0","method":"getTokenAccountsByOwner","params":["9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu",{"mint":"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"},{"commitment":"confirmed","encoding":"jsonParsed"}],"id":3})",
            R"({"jsonrpc":"2.0","method":"sendTransaction","params":["Af7/",{"encoding":"base64","preflightCommitment":"confirmed","skipPreflight":false}],"id":1})",
        }));
}

TEST(SolanaRpcTest, BlockhashBalancesAndTokenAccounts) {
    SolanaStandIn node;
    auto client = SolanaRpcClient::with_timeout(node.url(), 8);
    auto hash = run_sync(client.get_latest_blockhash());
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_GE(hash->size(), 32u);

    EXPECT_EQ(*run_sync(client.get_balance_lamports(kOwner)), 0u);
    // 1.8 × 10^19 is above the signed 64-bit maximum, about 9.2 × 10^18, but below 2^64, so
    // lamports must round-trip as unsigned.
    node.control("balance", {{"address", kOwner}, {"lamports", 18'000'000'000'000'000'000ULL}});
    EXPECT_EQ(*run_sync(client.get_balance_lamports(kOwner)), 18'000'000'000'000'000'000ULL);

    auto none = run_sync(client.get_token_account(kOwner, kMint));
    ASSERT_TRUE(none) << none.error();
    // When no account exists, the call succeeds and holds an empty optional; it is not an error.
    EXPECT_FALSE(*none);

    node.control("mint", {{"mint", kMint}, {"decimals", 6}});
    auto ata = node.control("token-account", {{"owner", kOwner}, {"mint", kMint}, {"amount", "1234567"}})["address"];
    // A second account of the same owner and mint is not looked at.
    node.control("token-account", {{"owner", kOwner},
                                   {"mint", kMint},
                                   {"amount", "5"},
                                   {"address", "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9"}});
    auto found = run_sync(client.get_token_account(kOwner, kMint));
    ASSERT_TRUE(found && *found) << (found ? "none" : msg(found.error()));
    EXPECT_EQ((*found)->first, ata.get<std::string>());
    // The balance holds the raw amount, the decimals and the display text.
    EXPECT_EQ((*found)->second, (TokenAccountBalance{1234567, 6, "1.234567"}));
}

TEST(SolanaRpcTest, SubmittedTransactionsAreVerifiedByAnIndependentDecoder) {
    SolanaStandIn node;
    auto fx = fixture("transfer.json");
    auto wire = from_base64(fx["wire_base64"]);
    node.control("balance", {{"address", fx["payer"]}, {"lamports", 10'000'000'000ULL}});
    auto client = SolanaRpcClient::with_timeout(node.url(), 15);

    auto stale = run_sync(client.send_transaction(wire));
    ASSERT_FALSE(stale);
    EXPECT_EQ(msg(stale.error()),
              "RPC error in sendTransaction (-32002): Transaction simulation failed: Blockhash not found");
    EXPECT_TRUE(stale.error().file);

    node.control("blockhash", {{"blockhash", fx["blockhash"]}});
    auto tampered = wire;
    tampered[10] ^= 0x01;  // inside the signature
    auto bad = run_sync(client.send_transaction(tampered));
    ASSERT_FALSE(bad);
    EXPECT_EQ(msg(bad.error()), "RPC error in sendTransaction (-32003): Transaction signature verification failure");

    auto sig = run_sync(client.send_transaction(wire));
    ASSERT_TRUE(sig) << sig.error();
    // The returned signature must equal the one the fixture recorded for these exact wire bytes.
    EXPECT_EQ(*sig, fx["signature"].get<std::string>());
    EXPECT_EQ(*run_sync(client.get_balance_lamports(fx["to"])), 1234567u);
    EXPECT_EQ(*run_sync(client.get_balance_lamports(fx["payer"])), 10'000'000'000ULL - 1234567 - 5000);
    auto txs = node.get("transactions");
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0]["effects"][0]["kind"], "system_transfer");

    // The same accepted bytes sent again are refused as already processed.
    auto again = run_sync(client.send_transaction(wire));
    ASSERT_FALSE(again);
    EXPECT_TRUE(msg(again.error()).ends_with("This transaction has already been processed")) << again.error();
}

TEST(SolanaRpcTest, ErrorMembersAndOddResults) {
    SolanaStandIn node;
    auto client = SolanaRpcClient::with_timeout(node.url(), 5);
    struct Case {
        json fault;
        std::string method;  // which operation to run
        std::string message;
        // True where the error records a file: RPC error members and HTTP status failures, but not
        // shape errors.
        bool located;
    } cases[] = {
        {{{"error", {{"code", -32602}, {"message", "Invalid param: WrongSize"}}}},
         "balance",
         "RPC error in getBalance (-32602): Invalid param: WrongSize",
         true},
        {{{"error", {{"code", -32602}}}}, "balance", "RPC error in getBalance (-32602): unknown", true},
        {{{"error", {{"code", 1.5}, {"message", "m"}}}}, "balance", "RPC error in getBalance (0): m", true},
        {{{"error", {{"message", "m"}}}}, "balance", "RPC error in getBalance (0): m", true},
        {{{"error", {{"code", 9223372036854775808ULL}, {"message", "big"}}}},
         "balance",
         "RPC error in getBalance (0): big",
         true},
        {{{"error", nullptr}}, "balance", "RPC error in getBalance (0): unknown", true},
        {{{"reply", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", 5}, {"error", {{"code", -1}, {"message", "both"}}}}}},
         "balance",
         "RPC error in getBalance (-1): both",
         true},
        {{{"reply", {{"jsonrpc", "2.0"}, {"id", 1}}}}, "balance", "RPC response for getBalance missing result", false},
        {{{"reply", json::array({1, 2})}}, "balance", "RPC response for getBalance missing result", false},
        {{{"result", {{"value", -1}}}}, "balance", "getBalance response missing value", false},
        {{{"result", {{"value", 1.5}}}}, "balance", "getBalance response missing value", false},
        {{{"result", nullptr}}, "blockhash", "getLatestBlockhash response missing blockhash", false},
        {{{"result", {{"value", {{"blockhash", 7}}}}}},
         "blockhash",
         "getLatestBlockhash response missing blockhash",
         false},
        {{{"result", 12}}, "send", "sendTransaction response missing signature", false},
        {{{"status", 503}, {"body", "busy"}}, "balance", "POST  returned 503 Service Unavailable: busy", true},
        {{{"reply", "oops"}}, "balance", "RPC response for getBalance missing result", false},
    };
    std::vector<std::uint8_t> wire{1, 2, 3};
    // Pinned rules: an error member wins over a result. A missing, null, fractional or
    // out-of-range code becomes 0, and a missing message becomes "unknown". A reply that is not an
    // object counts as a missing result. value must be a non-negative integer. A non-string
    // blockhash or signature counts as missing.
    for (const auto& c : cases) {
        node.fault(c.fault);
        quorral_utils::error::KrelError e;
        if (c.method == "balance") {
            auto r = run_sync(client.get_balance_lamports(kOwner));
            ASSERT_FALSE(r) << c.fault;
            e = r.error();
        } else if (c.method == "blockhash") {
            auto r = run_sync(client.get_latest_blockhash());
            ASSERT_FALSE(r) << c.fault;
            e = r.error();
        } else {
            auto r = run_sync(client.send_transaction(wire));
            ASSERT_FALSE(r) << c.fault;
            e = r.error();
        }
        EXPECT_EQ(msg(e), c.message) << c.fault;
        EXPECT_EQ(e.file.has_value(), c.located) << c.fault;
    }

    // When a result has context beside value, the balance is read from value.
    node.fault({{"result", {{"context", {{"slot", 1}}}, {"value", 0}}}});
    EXPECT_EQ(*run_sync(client.get_balance_lamports(kOwner)), 0u);
    node.fault({{"result", nullptr}});
    // The generic call passes a null result through as JSON null; only the typed methods refuse
    // it.
    auto null_result = run_sync(client.call("getSlot", json::array()));
    ASSERT_TRUE(null_result) << null_result.error();
    EXPECT_TRUE(null_result->is_null());
    // A 200 reply whose body is not JSON still fails, with the parse prefix.
    node.fault({{"body", "x"}, {"status", 200}});
    auto not_json = run_sync(client.call("getSlot", json::array()));
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(msg(not_json.error()).starts_with("could not parse POST  response || ")) << not_json.error();
}

TEST(SolanaRpcTest, SlowNodeEndsAtTheTimeOut) {
    SolanaStandIn node;
    auto client = SolanaRpcClient::with_timeout(node.url(), 1);
    // The delay targets only getLatestBlockhash and lasts far longer than the one-second timeout.
    node.fault({{"method", "getLatestBlockhash"}, {"delay_ms", 6000}});
    auto started = std::chrono::steady_clock::now();
    auto r = run_sync(client.get_latest_blockhash());
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("POST  failed || error sending request for url (")) << r.error();
    EXPECT_TRUE(msg(r.error()).ends_with("operation timed out")) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
    // The next call is answered normally.
    EXPECT_TRUE(run_sync(client.get_latest_blockhash()));
}

TEST(SolanaRpcTest, FirstTokenAccountReading) {
    // Builds a getTokenAccountsByOwner result holding one account with the given tokenAmount.
    auto entry = [](const json& token_amount) {
        return json{
            {"value",
             json::array({{{"pubkey", "Acc"},
                           {"account", {{"data", {{"parsed", {{"info", {{"tokenAmount", token_amount}}}}}}}}}}})}};
    };
    struct Case {
        json result;
        std::optional<std::pair<std::string, TokenAccountBalance>> expected;
    } cases[] = {
        {entry({{"amount", "1500000"}, {"decimals", 6}, {"uiAmountString", "1.5"}}),
         std::pair<std::string, TokenAccountBalance>{"Acc", {1500000, 6, "1.5"}}},
        {entry({{"amount", "+7"}, {"decimals", 262}, {"uiAmountString", "x"}}),
         std::pair<std::string, TokenAccountBalance>{"Acc", {7, 6, "x"}}},
        {entry({{"amount", "12a"}, {"decimals", -1}}), std::pair<std::string, TokenAccountBalance>{"Acc", {0, 0, "0"}}},
        {entry({{"amount", "18446744073709551616"}, {"decimals", 2}}),
         std::pair<std::string, TokenAccountBalance>{"Acc", {0, 2, "0"}}},
        {entry({{"amount", 5}, {"decimals", 1.0}}), std::pair<std::string, TokenAccountBalance>{"Acc", {0, 0, "0"}}},
        {json{{"value", json::array()}}, std::nullopt},
        {json{{"value", {{"pubkey", "Acc"}}}}, std::nullopt},
        {json{{"value", json::array({{{"pubkey", "Acc"}, {"account", {{"data", {}}}}}})}}, std::nullopt},
        {json(nullptr), std::nullopt},
    };
    // amount must be decimal text, and a leading "+" is accepted ("+7" gives 7). Bad digits, a
    // number instead of text, or overflow past 64 bits (2^64 here) give 0. decimals comes only
    // from non-negative integers cut to 8 bits (262 − 256 = 6); other values give 0. A missing
    // uiAmountString becomes "0", and a present one is copied as is. Empty, non-array or data-less
    // values give no account.
    for (const auto& c : cases) EXPECT_EQ(solana::first_token_account(c.result), c.expected) << c.result;

    json no_key = entry({{"amount", "1"}, {"decimals", 0}, {"uiAmountString", "1"}});
    no_key["value"][0]["pubkey"] = 3;
    // A non-string pubkey comes back as empty text; the entry itself is still returned.
    EXPECT_EQ(solana::first_token_account(no_key)->first, "");
}
