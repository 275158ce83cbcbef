// Credit purchases through the real server binary with HOME in a temporary
// directory, paying on a local EVM node (ganache, USDT test tokens) or on the
// Solana stand-in, against the stand-in backend, which checks every payment
// it is told about on the chain itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"
#include "support/wire.hpp"
#include "test_support.hpp"

using nlohmann::json;
using test_support::BackendStandIn;
using test_support::Process;
using test_support::TempDir;
using namespace std::chrono_literals;

namespace {

const char* kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A second phrase, used only to put another wallet on the node in NotRetriedUnderAnotherIdentity.
const char* kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* kMain = "0x9858effd232b4033e47d90003d41ec34ecaeda94";  // wallet-0 of kAbandon
const char* kMainSol = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
// The backend hands this out as the receiving address, so its token balance shows what each
// purchase paid.
const char* kReceiving = "0x7777777777777777777777777777777777777777";
const char* kSolReceiving = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";
const char* kBaseUsdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";
const char* kBscUsdt = "0x55d398326f99059ff775485246999027b3197955";
const char* kMint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";

// Goes through unsigned char because std::tolower on a negative char is undefined. It is used to
// compare the stored payer address with the lowercase kMain.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The server binary on a home that outlives it, so it can be killed and started again.
class Server {
public:
    Server(const std::string& home, const std::string& backend_url) : home_(home) { start(backend_url); }
    // Each start picks fresh REST and WebSocket ports, redrawing the WebSocket port until it
    // differs from the REST one. HOME points at the kept directory, so state.json survives a
    // restart. Throws if the REST port never starts listening.
    void start(const std::string& backend_url) {
        rest_ = wire::free_port();
        ws_ = wire::free_port();
        while (ws_ == rest_) ws_ = wire::free_port();
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{SERVER_BINARY},
            std::map<std::string, std::optional<std::string>>{{"HOME", home_},
                                                              {"VANTELLE_REST_PORT", std::to_string(rest_)},
                                                              {"VANTELLE_WS_PORT", std::to_string(ws_)},
                                                              {"VANTELLE_BACKEND_URL", backend_url}},
            home_ + "/stderr.txt");
        if (!wire::wait_listening(rest_)) throw std::runtime_error("server did not start");
    }
    // SIGKILL gives the server no chance to clean up. The Process is dropped so that start() can
    // make a new one on the same home.
    void kill_hard() {
        ::kill(proc_->pid(), SIGKILL);
        proc_->wait_exit(10s);
        proc_.reset();
    }
    // The default 120 s limit covers a purchase that waits on the chain and the backend. A shorter
    // limit lets a test act as a client that gives up early.
    test_support::HttpReply post(const std::string& path, const json& body, const std::string& token = "",
                                 std::chrono::milliseconds limit = 120s) const {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
        return test_support::http(rest_, "POST", path, body.dump(), headers, limit);
    }
    // Reads the state file from disk, and a missing or empty file gives an empty object. Parsing
    // with exceptions off gives a discarded value on bad text instead of throwing.
    json state() const {
        auto text = test_support::read_all(home_ + "/.vantelle/state.json");
        return text.empty() ? json::object() : json::parse(text, nullptr, false);
    }
    // Both default to an empty array when the member is absent.
    json pending() const { return state().value("pending_purchases", json::array()); }
    json history() const { return state().value("transactions", json::array()); }
    std::string log() const { return test_support::read_all(home_ + "/.vantelle/server.log"); }
    // A new /ws/ui client makes the connector run a pass now.
    void nudge() const { wire::WsClient ws(ws_, "/ws/ui"); }
    // Uses passphrase "p", which the crash test reuses for unlock, and returns the admin_token
    // from the reply. Any status other than 200 throws with the body.
    std::string import(const char* phrase) const {
        auto r = post("/api/wallet/import-seed", {{"mnemonic", phrase}, {"passphrase", "p"}});
        if (r.status != 200) throw std::runtime_error(r.body);
        return r.json()["admin_token"];
    }
    // Always imports kAbandon, then sets the network and the custom RPC URL in two separate
    // settings calls. Either call failing throws.
    std::string open(const std::string& network, const std::string& rpc) const {
        auto token = import(kAbandon);
        if (post("/api/settings", {{"network", network}}, token).status != 200) throw std::runtime_error("network");
        if (post("/api/settings", {{"custom_rpc_url", rpc}}, token).status != 200) throw std::runtime_error("rpc");
        return token;
    }
    test_support::HttpReply buy(const std::string& token, const json& body,
                                std::chrono::milliseconds limit = 120s) const {
        return post("/api/credits/purchase", body, token, limit);
    }

private:
    std::string home_;
    unsigned rest_ = 0, ws_ = 0;
    std::unique_ptr<Process> proc_;
};

// Polls until the deadline and checks once more after it, so a condition met right at the end
// still counts. Given a server, it nudges the connector each round and waits 500 ms; otherwise it
// polls every 50 ms.
template <class Pred>
bool eventually(Pred ok, std::chrono::milliseconds limit = 30s, const Server* nudging = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ok()) return true;
        if (nudging) nudging->nudge();
        std::this_thread::sleep_for(nudging ? 500ms : 50ms);
    }
    return ok();
}

// Configures BackendStandIn through its /__control/ routes. The reply is not checked.
void control(const BackendStandIn& b, const std::string& what, const json& body) {
    test_support::http(b.port(), "POST", "/__control/" + what, body.dump());
}
// The purchases the backend has credited after checking them on chain.
json credited(const BackendStandIn& b) {
    return test_support::http(b.port(), "GET", "/__control/purchases").json()["credited"];
}
// Every purchase submission the backend received, in arrival order, refused ones included.
std::vector<json> submissions(const BackendStandIn& b) {
    std::vector<json> out;
    for (auto& r : b.requests())
        if (r["path"] == "/api/credits/purchase") out.push_back(r);
    return out;
}

// The call data is a fixed four-byte prefix followed by the owner's 40 hex digits left-padded with
// 24 zeros to a 32-byte word. The reply's leading zeros after "0x" are stripped, so a word ending
// in 4c4b40 gives "0x4c4b40" and an all-zero word gives "0x0". The owner must start with "0x".
std::string token_balance(const test_support::EvmNode& node, const std::string& token, const std::string& owner) {
    std::string data = "0x70a08231" + std::string(24, '0') + owner.substr(2);
    auto word = node.call("eth_call", {{{"to", token}, {"data", data}}, "latest"}).get<std::string>();
    auto nz = word.find_first_not_of('0', 2);
    return nz == std::string::npos ? "0x0" : "0x" + word.substr(nz);
}

// Checks that one history entry is a purchase from the main wallet to credits, with the given
// amount text, token spelling, hash and status.
void expect_purchase(const json& e, const std::string& amount, const std::string& token, const std::string& hash,
                     const char* status = "Confirmed") {
    EXPECT_EQ(e["transaction_type"], "Purchase");
    EXPECT_EQ(e["amount"], amount);
    EXPECT_EQ(e["token"], token);
    EXPECT_EQ(e["from_label"], "Main Wallet");
    EXPECT_EQ(e["to_label"], "Credits");
    EXPECT_EQ(e["transaction_hash"], hash);
    EXPECT_EQ(e["status"], status);
}

// Base (chain 8453) with its 6-decimal USDT and gas for the main wallet.
struct EvmSetup {
    BackendStandIn backend;
    test_support::EvmNode node{8453};
    TempDir home;
    std::unique_ptr<Server> server;
    std::string token;
    // The order matters: the token contract exists and is funded with gas before the server
    // starts. The backend also knows the node's RPC and the receiving address, and only then is
    // the wallet opened on base with the node as its custom RPC.
    EvmSetup() {
        node.place_token(kBaseUsdt, 6);
        node.mint(kBaseUsdt, kMain, "100000000");  // 100 USDT
        node.set_balance(kMain, "0x8ac7230489e80000");
        control(backend, "purchases", {{"evm_rpc", node.url()}, {"evm_address", kReceiving}});
        server = std::make_unique<Server>(home.path(), backend.url());
        token = server->open("base", node.url());
    }
};

}  // namespace

TEST(CreditPurchaseTest, EvmPurchaseIsPaidCheckedAndRecorded) {
    EvmSetup s;
    auto r = s.server->buy(s.token, {{"token", "usdt"}, {"amount", "5"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json");
    // amount_credited echoes the amount text from the request.
    EXPECT_EQ(r.json()["amount_credited"], "5");
    EXPECT_EQ(token_balance(s.node, kBaseUsdt, kReceiving), "0x4c4b40");  // 5 USDT, 6 decimals
    auto paid = credited(s.backend);
    ASSERT_EQ(paid.size(), 1u);
    // The backend credits the main wallet as payer on chain 8453, with the token spelled as the
    // client sent it.
    EXPECT_EQ(paid[0]["payer"], kMain);
    EXPECT_EQ(paid[0]["chain_id"], 8453);
    EXPECT_EQ(paid[0]["token"], "usdt");
    std::string hash = paid[0]["tx_hash"];
    expect_purchase(s.server->history()[0], "5", "usdt", hash);
    EXPECT_TRUE(s.server->pending().empty());
    EXPECT_NE(s.server->log().find("Purchasing $5 credits with USDT on Evm -> sending to " + std::string(kReceiving)),
              std::string::npos);

    // A 409 from the backend closes the purchase as confirmed too.
    s.backend.add_fault({{"path", "/api/credits/purchase"}, {"status", 409}, {"body", "{}"}, {"times", 1}});
    // Both the uppercase token and the amount "6.0" are accepted, and history keeps "6.0" as it
    // was sent.
    r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "6.0"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, R"({"note":"purchase already processed","status":"ok"})");
    auto h = s.server->history();
    EXPECT_EQ(h[0]["amount"], "6.0");
    EXPECT_EQ(h[0]["status"], "Confirmed");
    EXPECT_EQ(token_balance(s.node, kBaseUsdt, kReceiving), "0xa7d8c0");  // 11 USDT
    EXPECT_TRUE(s.server->pending().empty());
}

// A one-shot 400 leaves the purchase pending with its hash. The connector retries it after a
// back-off, and it then ends confirmed.
TEST(CreditPurchaseTest, RefusedThenAcceptedAfterBackOff) {
    EvmSetup s;
    s.backend.add_fault(
        {{"path", "/api/credits/purchase"}, {"status", 400}, {"body", R"({"error":"not yet"})"}, {"times", 1}});
    auto r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "5"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto reply = r.json();
    std::string hash = reply["tx_hash"];
    nlohmann::ordered_json expected;
    expected["status"] = "pending_confirmation";
    expected["tx_hash"] = hash;
    expected["note"] = "Transaction broadcast successfully. Credits will be applied once backend confirms.";
    expected["first_error"] = R"(400 Bad Request: {"error":"not yet"})";
    // The reply is compared as text, so the order of its members matters as well as their values.
    EXPECT_EQ(r.body, expected.dump());
    EXPECT_EQ(reply["status"], "pending_confirmation");
    EXPECT_EQ(reply["first_error"], R"(400 Bad Request: {"error":"not yet"})");
    auto pending = s.server->pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["transaction_hash"], hash);
    EXPECT_EQ(pending[0]["retries"], 1);  // the backend's own refusal counts
    // The stored payer may differ in case from kMain, so it is lowercased first.
    EXPECT_EQ(lower(pending[0]["payer_address"].get<std::string>()), kMain);
    EXPECT_EQ(pending[0]["token"], "USDT");
    EXPECT_EQ(pending[0]["chain_id"], 8453);

    // Nudges every 500 ms so the connector runs many passes. It allows up to 40 s for the retry to
    // land.
    ASSERT_TRUE(eventually([&] { return s.server->pending().empty(); }, 40s, s.server.get())) << s.server->log();
    auto sent = submissions(s.backend);
    ASSERT_EQ(sent.size(), 2u);
    // Nudged passes ran meanwhile, yet the resubmission waited out the back-off.
    EXPECT_GE(sent[1]["time_ms"].get<long long>() - sent[0]["time_ms"].get<long long>(), 4000);
    // There must be exactly one history record for the hash, so the retry adds no second one.
    std::size_t records = 0;
    for (auto& e : s.server->history())
        if (e["transaction_hash"] == hash) ++records;
    EXPECT_EQ(records, 1u);
    expect_purchase(s.server->history()[0], "5", "USDT", hash);
    EXPECT_EQ(credited(s.backend).size(), 1u);
}

// The same flow on chain 56 with an 18-decimal token. 7 USDT must arrive as 7 × 10^18 base units,
// not 7 × 10^6.
TEST(CreditPurchaseTest, BscPaysEighteenDecimals) {
    BackendStandIn backend;
    test_support::EvmNode node(56);
    node.place_token(kBscUsdt, 18);
    // 30 USDT at 18 decimals.
    node.mint(kBscUsdt, kMain, "30000000000000000000");
    node.set_balance(kMain, "0x8ac7230489e80000");
    control(backend, "purchases", {{"evm_rpc", node.url()}, {"evm_address", kReceiving}});
    TempDir home;
    Server s(home.path(), backend.url());
    auto token = s.open("bsc", node.url());
    auto r = s.buy(token, {{"token", "USDT"}, {"amount", "7"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(token_balance(node, kBscUsdt, kReceiving), "0x6124fee993bc0000");  // 7e18
    ASSERT_EQ(credited(backend).size(), 1u);
    EXPECT_EQ(credited(backend)[0]["chain_id"], 56);
}

TEST(CreditPurchaseTest, SolanaPurchaseCarriesTheLinkProof) {
    BackendStandIn backend;
    // The Solana node runs as its own process from the testing dir. It is funded through its
    // /control routes with lamports, a 6-decimal mint and a token account for the main wallet.
    Process solana({"node", test_support::testing_dir() + "/solana/server.js"});
    unsigned port = solana.wait_for_port();
    std::string sol_url = "http://127.0.0.1:" + std::to_string(port);
    auto sol = [&](const std::string& what, const json& body) {
        test_support::http(port, "POST", "/control/" + what, body.dump());
    };
    sol("balance", {{"address", kMainSol}, {"lamports", 5'000'000'000ULL}});
    sol("mint", {{"mint", kMint}, {"decimals", 6}});
    // 10000000 at 6 decimals is 10 USDT.
    sol("token-account", {{"owner", kMainSol}, {"mint", kMint}, {"amount", "10000000"}});
    control(backend, "purchases", {{"solana_rpc", sol_url}, {"solana_address", kSolReceiving}});
    TempDir home;
    Server s(home.path(), backend.url());
    auto token = s.open("solana", sol_url);
    // chain "solana" takes the Solana path. The submission must carry the wallet's Solana address
    // and a signature string.
    auto r = s.buy(token, {{"token", "USDT"}, {"amount", "5"}, {"chain", "solana"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto paid = credited(backend);
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["solana_address"], kMainSol);  // the stand-in verified its link signature
    EXPECT_EQ(paid[0]["chain_id"], 0);
    EXPECT_EQ(paid[0]["chain"], "solana");
    expect_purchase(s.history()[0], "5", "USDT", paid[0]["tx_hash"]);
    auto body = json::parse(submissions(backend).back()["body"].get<std::string>());
    EXPECT_EQ(body["solana_address"], kMainSol);
    EXPECT_TRUE(body["solana_signature"].is_string());
}

TEST(CreditPurchaseTest, SurvivesTheClientLeavingAndAHardKill) {
    EvmSetup s;
    // The client gives up while the backend is slow: the purchase still ends.
    s.backend.add_fault({{"path", "/api/credits/purchase"}, {"delay_ms", 2500}, {"times", 1}});
    // An 800 ms client limit meets a 2500 ms backend delay, so the client sees status 0 (no reply)
    // while the server finishes the purchase on its own.
    auto gone = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "5"}}, 800ms);
    EXPECT_EQ(gone.status, 0u);
    ASSERT_TRUE(eventually([&] {
        auto h = s.server->history();
        return !h.empty() && h[0]["status"] == "Confirmed";
    }));
    EXPECT_TRUE(s.server->pending().empty());

    // Killed right after the broadcast, while the backend is still answering:
    // the entry is on disk, and after a restart and unlock it is confirmed.
    s.backend.add_fault({{"path", "/api/credits/purchase"}, {"delay_ms", 60000}, {"times", 1}});
    // Runs in a thread because it blocks for up to 3 s. Its reply is ignored.
    std::thread client([&] { s.server->buy(s.token, {{"token", "USDT"}, {"amount", "8"}}, 3s); });
    // Waits for the pending entry on disk, then for the second submission (the first was the
    // earlier purchase), which is the one held for 60 s.
    ASSERT_TRUE(eventually([&] { return s.server->pending().size() == 1; }, 20s));
    // The kill must come while the slow answer is held, or the restarted node's submission meets it instead.
    ASSERT_TRUE(eventually([&] { return submissions(s.backend).size() == 2; }, 20s));
    s.server->kill_hard();
    client.join();
    auto pending = s.server->pending();
    ASSERT_EQ(pending.size(), 1u);
    std::string hash = pending[0]["transaction_hash"];
    // No answer ever came back, so nothing was counted as a refusal.
    EXPECT_EQ(pending[0]["retries"], 0);

    // start picks new ports. The pending purchase is taken up only after unlock with the same
    // passphrase.
    s.server->start(s.backend.url());
    auto unlocked = s.server->post("/api/wallet/unlock", {{"passphrase", "p"}});
    ASSERT_EQ(unlocked.status, 200u) << unlocked.body;
    ASSERT_TRUE(eventually([&] { return s.server->pending().empty(); }, 30s, s.server.get())) << s.server->log();
    expect_purchase(s.server->history()[0], "8", "USDT", hash);
    std::size_t credited_hash = 0;
    for (auto& c : credited(s.backend))
        if (c["tx_hash"] == hash) ++credited_hash;
    // The backend credits the hash once, although it received it twice.
    EXPECT_EQ(credited_hash, 1u);
    EXPECT_EQ(token_balance(s.node, kBaseUsdt, kReceiving), "0xc65d40");  // 13 USDT
}

// A 503 is not counted as a refusal. Importing another phrase puts a different wallet on the node,
// and its passes must not submit the first wallet's purchase.
TEST(CreditPurchaseTest, NotRetriedUnderAnotherIdentity) {
    EvmSetup s;
    s.backend.add_fault({{"path", "/api/credits/purchase"}, {"status", 503}, {"body", "busy"}, {"times", 1}});
    auto r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "5"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json()["first_error"], "503 Service Unavailable: busy");
    EXPECT_EQ(s.server->pending()[0]["retries"], 0);  // the backend's trouble is not a refusal

    // Another wallet takes over the node and signs in; its passes leave the purchase alone.
    s.server->import(kOtherPhrase);
    std::this_thread::sleep_for(6s);  // past the back-off
    for (int i = 0; i < 3; ++i) {
        s.server->nudge();
        std::this_thread::sleep_for(500ms);
    }
    // Still only the first submission, even after the back-off and three nudges.
    EXPECT_EQ(submissions(s.backend).size(), 1u);
    EXPECT_EQ(s.server->pending().size(), 1u);
    EXPECT_TRUE(credited(s.backend).empty());

    // The payer's wallet again: confirmed under its own account.
    s.server->import(kAbandon);
    // Importing kAbandon again restores the payer's identity, and the pending purchase then goes
    // through.
    ASSERT_TRUE(eventually([&] { return s.server->pending().empty(); }, 30s, s.server.get())) << s.server->log();
    ASSERT_EQ(credited(s.backend).size(), 1u);
    EXPECT_EQ(credited(s.backend)[0]["payer"], kMain);
}

// Each bad request gets 400 with one exact error object. The amount must parse in full (no leading
// space or letters) and be a whole number of at least 5. Fractions, negatives, zero, inf, NaN and
// values just off 5 are all refused.
TEST(CreditPurchaseTest, ReplyTable) {
    EvmSetup s;
    struct Case {
        json body;
        unsigned status;
        std::string error;
    } cases[] = {
        {{{"token", "USDC"}, {"amount", "5"}}, 400, "unsupported token: USDC"},
        {{{"token", "usdt"}, {"amount", "abc"}}, 400, "invalid or non-positive amount"},
        {{{"token", "usdt"}, {"amount", ""}}, 400, "invalid or non-positive amount"},
        {{{"token", "usdt"}, {"amount", " 5"}}, 400, "invalid or non-positive amount"},
        {{{"token", "usdt"}, {"amount", "4"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "5.5"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "-10"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "0"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "inf"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "NaN"}}, 400, "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "5.0000000000000001"}},
         400,
         "amount must be a whole dollar value of $5 or more"},
        {{{"token", "usdt"}, {"amount", "4.99999999999999999"}},
         400,
         "amount must be a whole dollar value of $5 or more"},
    };
    for (const auto& c : cases) {
        auto r = s.server->buy(s.token, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
        EXPECT_EQ(r.json(), json({{"error", c.error}})) << c.body.dump();
    }
    // No token gives 401. A body with no amount gives 400.
    EXPECT_EQ(s.server->buy("", {{"token", "USDT"}, {"amount", "5"}}).status, 401u);
    EXPECT_EQ(s.server->post("/api/credits/purchase", {{"token", "USDT"}}, s.token).status, 400u);

    // The receiving address.
    struct Fault {
        unsigned status;
        const char* body;
        const char* error;
    } faults[] = {
        {500, "{}", "could not fetch backend receiving address"},
        {200, "not json", "invalid response from backend"},
        {200, R"({"address":5})", "backend did not return a receiving address"},
    };
    // Each fault answers the receiving-address lookup once, and each fails the purchase with 502
    // and its own message. The three faults are an error status, a body that is not JSON, and an
    // address that is not a string.
    for (const auto& f : faults) {
        s.backend.add_fault(
            {{"path", "/api/credits/receiving-address"}, {"status", f.status}, {"body", f.body}, {"times", 1}});
        auto r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "5"}});
        EXPECT_EQ(r.status, 502u) << f.body;
        EXPECT_EQ(r.json(), json({{"error", f.error}}));
    }

    // A payment that fails on chain (more than the wallet holds) leaves nothing behind.
    auto r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "500"}});
    EXPECT_EQ(r.status, 500u) << r.body;
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with("transaction failed: ")) << r.body;
    EXPECT_TRUE(s.server->pending().empty());
    EXPECT_TRUE(s.server->history().empty());
    EXPECT_TRUE(submissions(s.backend).empty());
    // Nothing arrived, so the balance is "0x0", the all-zero case of token_balance.
    EXPECT_EQ(token_balance(s.node, kBaseUsdt, kReceiving), "0x0");

    // "1e1" passes the check; the transfer sends the text as it stands.
    r = s.server->buy(s.token, {{"token", "USDT"}, {"amount", "1e1"}});
    // Only asserts that the amount check passed. What the transfer then does is not checked.
    EXPECT_NE(r.status, 400u) << r.body;
}

// Runs against the in-process LocalServer. The checks come in order: an active session, a main EVM
// wallet, then the backend master key, each with its own error. Solana then needs its own key. The
// backend receives nothing at any step.
TEST(CreditPurchaseLocal, SessionAndKeyChecksComeBeforeTheBackend) {
    BackendStandIn backend;
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", backend.url());
    test_support::LocalServer server;
    auto token = server.add_token();
    auto buy = [&](const json& body) {
        return wire::request(server.rest_port(), "POST", "/api/credits/purchase",
                             {wire::bearer(token), {"Content-Type", "application/json"}}, body.dump());
    };
    json five = {{"token", "USDT"}, {"amount", "5"}};
    auto r = buy(five);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(json::parse(r.body), json({{"error", "wallet not unlocked"}}));
    server.with_state([](auto& s) { s.session_active = true; });
    r = buy(five);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(json::parse(r.body), json({{"error", "no main wallet found"}}));
    server.with_state([](auto& s) {
        s.evm_addresses["wallet-0"] = kMain;
        // Any 32 bytes serve here, because the request stops at the master-key check.
        std::vector<std::uint8_t> key(32, 1);
        s.evm_keys["wallet-0"].assign(key.begin(), key.end());
    });
    r = buy(five);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(json::parse(r.body),
              json({{"error", "not authenticated with backend \xe2\x80\x94 wallet may need unlocking"}}));
    // Solana asked for, but the session holds no Solana key.
    server.with_state([](auto& s) { s.master_key = "k"; });
    // The master key is now set, so this refusal comes from the missing Solana wallet alone.
    r = buy({{"token", "USDT"}, {"amount", "5"}, {"chain", "solana"}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(json::parse(r.body), json({{"error", "no main wallet found"}}));
    EXPECT_TRUE(backend.requests().empty());
}
