#include <gtest/gtest.h>

#include <limits>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/chain/rpc.hpp"
#include "support/peer.hpp"

namespace http = quorral_utils::http;
namespace rpc = quorral_utils::rpc;
using nlohmann::json;
using rpc::EvmRpcClient;
using test_support::PeerProcess;
using test_support::run_sync;

namespace {

// Uses message_or_placeholder, so an error without a message still yields some text to compare.
std::string msg(const quorral_utils::error::KrelError& e) { return std::string(e.message_or_placeholder()); }

// A JSON-RPC stand-in whose replies to "/" are given out in order (the last repeats).
PeerProcess stand_in(const json& replies) {
    json routes = {{"/", replies}};
    return PeerProcess({"node", test_support::testing_dir() + "/http/scripted_server.js", routes.dump()});
}

json reply(const json& body) { return {{"json", body}}; }

// Request bodies the stand-in received, oldest first.
std::vector<std::string> bodies_seen(const PeerProcess& p) {
    http::Request req;
    req.url = p.url() + "/__requests";
    auto res = run_sync(http::request(req));
    std::vector<std::string> out;
    for (const auto& r : json::parse(res->body)) out.push_back(r["body"].get<std::string>());
    return out;
}

// WARN lines of the rpc target, captured beside any log file.
class LogCapture {
public:
    // Keeps the last 256 formatted lines. The pattern gives "level logger: message", for example
    // "warning quorral_utils::rpc: ...".
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        sink_->set_pattern("%l %n: %v");
        quorral_utils::log::target("quorral_utils::rpc")->sinks().push_back(sink_);
    }
    // Removes exactly this sink again, so later tests neither write into it nor show up in its
    // lines.
    ~LogCapture() {
        auto& sinks = quorral_utils::log::target("quorral_utils::rpc")->sinks();
        std::erase(sinks, sink_);
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A minimal receipt that parses. Tests copy it and then drop or null single fields.
const json kReceipt = {{"transactionHash", "0xabc"},
                       {"blockNumber", "0x5"},
                       {"status", "0x1"},
                       {"gasUsed", "0x5208"},
                       {"logs", json::array()}};

}  // namespace

TEST(EvmRpcParseHexTest, QuantitiesAndRefusals) {
    struct Ok {
        json in;
        std::uint64_t out;
    } oks[] = {{"0x0", 0},     {"0x1f", 31},     {"0xffffffffffffffff", std::numeric_limits<std::uint64_t>::max()},
               {"0x0x1f", 31}, {"0xABC", 0xabc}, {"+10", 16}};
    // Accepted forms pinned here: repeated "0x" prefixes are all stripped ("0x0x1f" gives 31), hex
    // digits may be in either case, and a leading "+" reads the rest as hex ("+10" gives 16). The
    // full unsigned 64-bit maximum still fits.
    for (const auto& c : oks) {
        auto r = EvmRpcClient::parse_hex_u64(c.in);
        ASSERT_TRUE(r) << c.in << " " << r.error();
        EXPECT_EQ(*r, c.out) << c.in;
    }
    struct Bad {
        json in;
        const char* message;
    } bads[] = {
        {"0x", "could not parse hex u64 from RPC response || cannot parse integer from empty string"},
        {"0x10000000000000000", "could not parse hex u64 from RPC response || number too large to fit in target type"},
        {"0xg1", "could not parse hex u64 from RPC response || invalid digit found in string"},
        {"0X1f", "could not parse hex u64 from RPC response || invalid digit found in string"},
        {5, "expected hex string in RPC response"},
    };
    // Refusals join two texts with " || ". An uppercase "0X" is not stripped and fails as a bad
    // digit, a value one past the 64-bit range overflows, and a JSON number is refused before any
    // parsing. None of these errors records a file.
    for (const auto& c : bads) {
        auto r = EvmRpcClient::parse_hex_u64(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(msg(r.error()), c.message);
        EXPECT_FALSE(r.error().file);
    }
}

TEST(EvmRpcStandInTest, RequestBodiesAndIdsPerClient) {
    auto node = stand_in(reply({{"jsonrpc", "2.0"}, {"id", 1}, {"result", "0x3b9aca00"}}));
    auto a = EvmRpcClient::create(node.url() + "/");
    // create uses a 30-second timeout when none is given.
    EXPECT_EQ(a.http().timeout(), std::chrono::seconds(30));
    EXPECT_EQ(*run_sync(a.gas_price()), 1'000'000'000u);
    EXPECT_EQ(*run_sync(a.get_transaction_count("0xAbC")), 1'000'000'000u);
    auto b = EvmRpcClient::with_timeout(node.url(), 8);
    EXPECT_TRUE(run_sync(b.gas_price()));
    // Ids count up per client from 1: a's second call is id 2, while b's first call is id 1 again.
    // Every reply keeps id 1, yet the calls succeed. The address text is sent exactly as given,
    // followed by "latest".
    EXPECT_EQ(bodies_seen(node),
              (std::vector<std::string>{
                  R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})",
                  R"({"jsonrpc":"2.0","method":"eth_getTransactionCount","params":["0xAbC","latest"],"id":2})",
                  R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})",
              }));
}

TEST(EvmRpcStandInTest, ReplyShapesAndTheirErrors) {
    struct Case {
        json body;
        const char* message;  // empty: success
        // True where the error records a file, as RPC error members do; false for shape and
        // decoding errors.
        bool located;
    } cases[] = {
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", "nonce too low"}}}},
         "RPC error in eth_sendRawTransaction (-32000): nonce too low",
         true},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", "0x1"}, {"error", {{"code", 3}, {"message", "reverted"}}}},
         "RPC error in eth_sendRawTransaction (3): reverted",
         true},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}, {"error", nullptr}},
         "RPC response for eth_sendRawTransaction missing result",
         false},
        {{{"jsonrpc", "2.0"}, {"id", 1}}, "RPC response for eth_sendRawTransaction missing result", false},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"hash", "0x1"}}}},
         "expected tx hash in sendRawTransaction response",
         false},
        {{{"id", 1}, {"result", "0x1"}},
         "could not parse POST  response || error decoding response body: missing field `jsonrpc`",
         false},
        {{{"jsonrpc", "2.0"}, {"result", "0x1"}},
         "could not parse POST  response || error decoding response body: missing field `id`",
         false},
        {{{"jsonrpc", "2.0"}, {"id", "1"}, {"result", "0x1"}},
         "could not parse POST  response || error decoding response body: invalid type",
         false},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -1}}}},
         "could not parse POST  response || error decoding response body: missing field `message`",
         false},
        {json::array({"2.0", "0xfeed", nullptr, 7}), "", false},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", "0xfeed"}}, "", false},
    };
    for (const auto& c : cases) {
        auto node = stand_in(reply(c.body));
        auto client = EvmRpcClient::with_timeout(node.url(), 5);
        auto r = run_sync(client.send_raw_transaction("0x02f8"));
        // An empty message marks the one case that must succeed.
        if (!*c.message) {
            ASSERT_TRUE(r) << c.body << r.error();
            EXPECT_EQ(*r, "0xfeed");
            continue;
        }
        ASSERT_FALSE(r) << c.body;
        // Pinned rules: an error member wins over a result, a null result or error counts as
        // missing, a non-string result is not taken as a hash, and missing or mistyped envelope
        // fields fail decoding. A four-element array is also decoded, and its second element
        // becomes the hash.
        EXPECT_TRUE(msg(r.error()).starts_with(c.message)) << c.body << "\n" << r.error();
        EXPECT_EQ(r.error().file.has_value(), c.located) << c.body;
    }
}

TEST(EvmRpcStandInTest, HttpFailuresKeepThePostTexts) {
    auto node = stand_in(json{{"status", 502}, {"body", "upstream down"}});
    auto client = EvmRpcClient::with_timeout(node.url(), 5);
    auto r = run_sync(client.gas_price());
    ASSERT_FALSE(r);
    // A non-2xx status becomes an error that quotes the status line and the body.
    EXPECT_EQ(msg(r.error()), "POST  returned 502 Bad Gateway: upstream down");

    // A body that is not JSON fails decoding and gets the parse prefix seen for envelope errors.
    auto bad = stand_in(json{{"body", "not json"}});
    auto c2 = EvmRpcClient::with_timeout(bad.url(), 5);
    auto r2 = run_sync(c2.call("eth_blockNumber", json::array()));
    ASSERT_FALSE(r2);
    EXPECT_TRUE(msg(r2.error()).starts_with("could not parse POST  response || ")) << r2.error();
}

TEST(EvmRpcStandInTest, HungNodeEndsAtTheTimeOut) {
    auto node = stand_in(json{{"hang", "head"}});
    auto client = EvmRpcClient::with_timeout(node.url(), 1);
    auto started = std::chrono::steady_clock::now();
    auto r = run_sync(client.get_transaction_count("0x1"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("POST  failed || ")) << r.error();
    EXPECT_TRUE(msg(r.error()).ends_with("operation timed out")) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(EvmRpcStandInTest, ReceiptWaitSkipsNullResultsQuietly) {
    // Three replies in turn: a null result, no result at all, then the receipt. The first two
    // count as not yet available and are polled again without a log line.
    auto node = stand_in(json::array({reply({{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}}),
                                      reply({{"jsonrpc", "2.0"}, {"id", 2}}),
                                      reply({{"jsonrpc", "2.0"}, {"id", 3}, {"result", kReceipt}})}));
    LogCapture logs;
    auto client = EvmRpcClient::with_timeout(node.url(), 5);
    auto started = std::chrono::steady_clock::now();
    auto receipt = run_sync(client.wait_for_receipt("0xabc", 10));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, (rpc::TransactionReceipt{"0xabc", "0x5", "0x1", "0x5208", {}}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));  // two sleeps of 500 ms
    EXPECT_TRUE(logs.lines().empty());
    auto bodies = bodies_seen(node);
    ASSERT_EQ(bodies.size(), 3u);
    // Each receipt poll sends the hash as its only parameter.
    EXPECT_EQ(bodies[0], R"({"jsonrpc":"2.0","method":"eth_getTransactionReceipt","params":["0xabc"],"id":1})");
}

TEST(EvmRpcStandInTest, ReceiptWaitLogsFailedPollsAndGivesUp) {
    json no_logs = kReceipt;
    no_logs.erase("logs");
    // Without "logs" the receipt fails to parse. Each poll then logs one warning and the wait
    // keeps polling until it gives up, so the number of lines matches the number of requests.
    auto node = stand_in(reply({{"jsonrpc", "2.0"}, {"id", 1}, {"result", no_logs}}));
    LogCapture logs;
    auto client = EvmRpcClient::with_timeout(node.url(), 5);
    auto receipt = run_sync(client.wait_for_receipt("0xabc", 1));
    EXPECT_FALSE(receipt);
    auto lines = logs.lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines.size(), bodies_seen(node).size());  // one line per poll
    for (const auto& l : lines)
        EXPECT_TRUE(
            l.starts_with("warning quorral_utils::rpc: receipt poll error for 0xabc: || CODE: General || "
                          "Message: `could not parse transaction receipt || missing field `logs`"))
            << l;

    // Status null and no block number: returned with those fields absent.
    json partial = kReceipt;
    partial["status"] = nullptr;
    partial.erase("blockNumber");
    // A null status and a missing blockNumber are allowed; the receipt comes back with those
    // optional fields empty.
    auto node2 = stand_in(reply({{"jsonrpc", "2.0"}, {"id", 1}, {"result", partial}}));
    auto c2 = EvmRpcClient::with_timeout(node2.url(), 5);
    auto r2 = run_sync(c2.wait_for_receipt("0xabc", 1));
    ASSERT_TRUE(r2);
    EXPECT_FALSE(r2->status);
    EXPECT_FALSE(r2->block_number);
}

TEST(EvmRpcStandInTest, ReceiptWaitAgainstAnUnreachableNode) {
    unsigned port;
    {
        auto gone = stand_in(json::object());
        port = gone.port();
    }
    LogCapture logs;
    auto client = EvmRpcClient::with_timeout("http://127.0.0.1:" + std::to_string(port), 1);
    EXPECT_FALSE(run_sync(client.wait_for_receipt("0xdead", 1)));
    auto lines = logs.lines();
    ASSERT_GE(lines.size(), 1u);
    // Connection failures are logged as poll warnings too, and the wait still ends in failure.
    EXPECT_NE(lines[0].find("POST  failed || error sending request"), std::string::npos) << lines[0];
}

// Against a real local EVM node.
class EvmNodeTest : public ::testing::Test {
protected:
    // kFunded is the account the node funds; the test expects it to start at nonce 0. kOther is
    // only a recipient.
    static constexpr const char* kFunded = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
    static constexpr const char* kOther = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

    // A member of the fixture, so each test starts its own node with fresh state.
    PeerProcess node_{{"node", test_support::testing_dir() + "/evm/node.js"}};
};

TEST_F(EvmNodeTest, GasPriceNonceAndReceipt) {
    auto client = EvmRpcClient::create(node_.url());
    auto gas = run_sync(client.gas_price());
    ASSERT_TRUE(gas) << gas.error();
    EXPECT_GT(*gas, 0u);
    EXPECT_EQ(*run_sync(client.get_transaction_count(kFunded)), 0u);

    // The node signs for its own unlocked account here; raw transactions are covered with our signer.
    auto hash = run_sync(client.call(
        "eth_sendTransaction", json::array({{{"from", kFunded}, {"to", kOther}, {"value", "0x2386f26fc10000"}}})));
    ASSERT_TRUE(hash) << hash.error();
    // The hash returned by eth_sendTransaction is a JSON string, which is why it is read with get
    // before polling.
    auto receipt = run_sync(client.wait_for_receipt(hash->get<std::string>(), 10));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->transaction_hash, hash->get<std::string>());
    EXPECT_EQ(receipt->status, "0x1");
    EXPECT_EQ(receipt->gas_used, "0x5208");
    EXPECT_TRUE(receipt->block_number);
    EXPECT_TRUE(receipt->logs.empty());
    // The node-signed send raised the sender's nonce from 0 to 1.
    EXPECT_EQ(*run_sync(client.get_transaction_count(kFunded)), 1u);
}

TEST_F(EvmNodeTest, NodeRejectionsAndUnknownTransactions) {
    auto client = EvmRpcClient::with_timeout(node_.url(), 8);
    // "0x02c0" is the type byte followed by an empty RLP list, which the node rejects with an RPC
    // error.
    auto r = run_sync(client.send_raw_transaction("0x02c0"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("RPC error in eth_sendRawTransaction (")) << r.error();

    LogCapture logs;
    // With 0 as the second argument and an unknown hash, the wait returns failure. Null results
    // stay quiet, so nothing is logged.
    auto none = run_sync(client.wait_for_receipt("0x" + std::string(64, '1'), 0));
    EXPECT_FALSE(none);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(EvmNodeTest, OurSignedTransferIsAcceptedAndMined) {
    namespace evm = quorral_utils::evm;
    constexpr const char* kFresh = "0x1111111111111111111111111111111111111111";
    auto client = EvmRpcClient::create(node_.url());
    auto key = *evm::hexadecimal_to_bytes("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
    auto nonce = run_sync(client.get_transaction_count(kFunded));
    auto gas = run_sync(client.gas_price());
    ASSERT_TRUE(nonce && gas);
    auto before = run_sync(client.call("eth_getBalance", json::array({kFresh, "latest"})));
    ASSERT_TRUE(before) << before.error();

    evm::Eip1559Transaction tx;
    // 1337 must be the chain id this node accepts, or the signature would not match its chain.
    tx.chain_id = 1337;
    tx.nonce = *nonce;
    tx.max_priority_fee_per_gas = 1'000'000'000;
    // The fee cap is twice the reported gas price, so it stays above that price.
    tx.max_fee_per_gas = *gas * 2;
    tx.gas_limit = 21000;
    tx.to = *evm::parse_address(kFresh);
    tx.value = evm::u256_from_u64(12'345'678'900'000'000ULL);
    auto raw = tx.sign_hex(key);
    ASSERT_TRUE(raw) << raw.error();

    auto hash = run_sync(client.send_raw_transaction(*raw));
    ASSERT_TRUE(hash) << hash.error();
    auto receipt = run_sync(client.wait_for_receipt(*hash, 10));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->transaction_hash, *hash);
    EXPECT_EQ(receipt->status, "0x1");
    EXPECT_EQ(*run_sync(client.get_transaction_count(kFunded)), *nonce + 1);
    auto after = run_sync(client.call("eth_getBalance", json::array({kFresh, "latest"})));
    ASSERT_TRUE(after);
    // The balance rose by exactly the value sent. Both readings go through parse_hex_u64, so the
    // balances must stay within 64 bits.
    EXPECT_EQ(*EvmRpcClient::parse_hex_u64(*after) - *EvmRpcClient::parse_hex_u64(*before), 12'345'678'900'000'000ULL);

    // The same transfer from a key without funds: the node refuses it.
    auto stale = tx.sign_hex(*evm::hexadecimal_to_bytes("0x" + std::string(63, '0') + "1"));
    ASSERT_TRUE(stale);
    auto replay = run_sync(client.send_raw_transaction(*stale));
    ASSERT_FALSE(replay);
    EXPECT_TRUE(msg(replay.error()).starts_with("RPC error in eth_sendRawTransaction (")) << replay.error();
    // The refusal must mention funds, which sets it apart from a format or nonce rejection.
    EXPECT_NE(msg(replay.error()).find("funds"), std::string::npos) << replay.error();
}
