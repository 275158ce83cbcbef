// The two WebSocket links against a scripted peer: decoding, reconnection,
// queued actions, token changes and a connection closed by the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "net/links.hpp"

using namespace vantelle;
using namespace std::chrono_literals;
using tui_harness::wait_until;

namespace {

// Builds the text of a ui_state envelope. Type and timestamp are spliced in unquoted-checked, so
// the timestamp argument lands as raw JSON. For example, "-1" or "1.5" gives a numeric timestamp
// that is not a non-negative integer. ui_message(7) gives
// {"type":"ui_state","timestamp":1,"payload":{...,"points_balance":7}}.
std::string ui_message(int points, const std::string& type = "ui_state", const std::string& ts = "1") {
    return R"({"type":")" + type + R"(","timestamp":)" + ts +
           R"(,"payload":{"feeds_active":false,"backend_connected":true,"points_balance":)" + std::to_string(points) +
           "}}";
}

// A running io_context on two threads.
struct Runtime {
    boost::asio::io_context ctx;
    // Without the work guard, run() would return as soon as the context had no queued handlers,
    // and coroutines spawned later would never execute.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};
    std::vector<std::thread> threads;
    Runtime() {
        // Two threads let handlers run concurrently, which is why the action link below is spawned
        // on a strand.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
    }
    ~Runtime() {
        // stop() must come before the joins. The work guard keeps run() going otherwise, and join
        // would block forever.
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

class Peer {
public:
    // Starts the scripted peer with the JSON list of messages it replays on each state connection.
    // The peer's port is published in VANTELLE_WS_PORT, overwriting any existing value, until the
    // Peer is destroyed.
    explicit Peer(const std::string& ui_messages = "[]") : peer_({"tui/ws_peer.js", ui_messages}) {
        ::setenv("VANTELLE_WS_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    ~Peer() { ::unsetenv("VANTELLE_WS_PORT"); }
    nlohmann::json state() const {
        // Reads the peer's recorded state over HTTP from its /__state endpoint.
        auto [status, body] = tui_harness::http_request(peer_.port(), "GET", "/__state");
        // A non-200 reply yields an empty object, so callers see no messages or connections
        // instead of throwing.
        return status == 200 ? nlohmann::json::parse(body) : nlohmann::json::object();
    }
    void post(const std::string& path, const std::string& body = "") const {
        tui_harness::http_request(peer_.port(), "POST", path, body);
    }
    // A state without a "messages" member counts as zero messages.
    std::size_t message_count() const { return state().value("messages", nlohmann::json::array()).size(); }

private:
    tui_harness::NodePeer peer_;
};

}  // namespace

// Envelope rules shown by the cases: the type must equal "ui_state" exactly, with no case folding
// or trailing space. The timestamp must be a non-negative integer and must be present exactly
// once. Unknown top-level members are tolerated. The payload must carry backend_connected. Any
// text after the object fails.
TEST(StateLinkTest, DecodesOnlyWholeUiStateMessages) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {ui_message(1), true},
        {ui_message(1, "UI_STATE"), false},
        {ui_message(1, "ui_state "), false},
        {ui_message(1, "ui_state", "-1"), false},
        {ui_message(1, "ui_state", "1.5"), false},
        {R"({"type":"ui_state","payload":{"feeds_active":false,"backend_connected":true}})", false},
        {R"({"type":"ui_state","timestamp":1,"timestamp":2,"payload":{"feeds_active":false,"backend_connected":true}})",
         false},
        {R"({"type":"ui_state","timestamp":1,"extra":[1],"payload":{"feeds_active":false,"backend_connected":true}})",
         true},
        {R"({"type":"ui_state","timestamp":1,"payload":{"feeds_active":false}})", false},
        {ui_message(1) + " x", false},
    };
    // Each case's text is streamed into the failure message so a broken case can be identified.
    for (const auto& c : cases) EXPECT_EQ(decode_ui_message(c.text).has_value(), c.ok) << c.text;
}

TEST(StateLinkTest, DeliversSnapshotsInOrderAndReconnects) {
    // Of the four scripted frames, the "UI_STATE" one has the wrong type and the {"binary":...}
    // entry is sent as a binary frame. Only points 1 and 2 are expected to reach the channel, and
    // they should arrive in script order.
    nlohmann::json messages = nlohmann::json::array(
        {ui_message(1), ui_message(7, "UI_STATE"), nlohmann::json{{"binary", ui_message(8)}}, ui_message(2)});
    Peer peer(messages.dump());
    Runtime rt;
    auto wake = std::make_shared<app::Notifier>(rt.ctx.get_executor());
    // The channel's wake notifier runs on the context's executor; the receiver half is drained
    // here by polling.
    auto [tx, rx] = app::Channel<app::UiState>::make(wake);
    boost::asio::co_spawn(rt.ctx, websocket_state_receiver(std::move(tx), 100ms), boost::asio::detached);

    std::vector<std::int64_t> points;
    // Drains everything queued without blocking. It is called inside each wait predicate, so
    // points accumulate across polls.
    auto collect = [&] {
        while (auto s = rx.try_receive()) points.push_back(s->points_balance);
    };
    ASSERT_TRUE(wait_until(
        [&] {
            collect();
            return points.size() >= 2;
        },
        10s));
    EXPECT_EQ(points, (std::vector<std::int64_t>{1, 2}));
    // Asks the peer to close the state connection. The receiver must reconnect, and the peer
    // replays the same script, appending 1 and 2 again.
    peer.post("/__close_ui");
    ASSERT_TRUE(wait_until(
        [&] {
            collect();
            return points.size() >= 4;
        },
        10s));
    EXPECT_EQ(points, (std::vector<std::int64_t>{1, 2, 1, 2}));
    // Exactly two connections: one reconnect after the close, with no extra ones in between.
    EXPECT_EQ(peer.state()["ui_connections"], 2);
}

class ActionLinkTest : public ::testing::Test {
protected:
    // Spawns the input link on a strand, moving the channel receiver and the token reader into it.
    // start can therefore be called only once per fixture. The default timing is {100ms, 400ms}.
    void start(ws_input::Timing timing = {100ms, 400ms}) {
        boost::asio::co_spawn(boost::asio::make_strand(rt.ctx),
                              ws_input::run(std::move(channel.second), std::move(cell.second), wake, timing),
                              boost::asio::detached);
    }
    void navigate(const std::string& view) { channel.first.send(app::UserAction{app::action::Navigate{view}}); }
    // Decodes every message the peer recorded, in recorded order, and collects payload.view. A
    // message without a view contributes "".
    std::vector<std::string> views_received() {
        std::vector<std::string> out;
        auto state = peer.state();
        for (const auto& m : state["messages"]) {
            auto env = nlohmann::json::parse(m["text"].get<std::string>());
            out.push_back(env["payload"].value("view", ""));
        }
        return out;
    }

    // Member order matters. The peer is built first so its port is published before anything
    // connects. rt must precede wake, channel and cell, which use rt.ctx. On destruction, rt joins
    // its threads before the peer goes away.
    Peer peer;
    Runtime rt;
    std::shared_ptr<app::Notifier> wake = std::make_shared<app::Notifier>(boost::asio::make_strand(rt.ctx));
    std::pair<app::Channel<app::UserAction>::Sender, app::Channel<app::UserAction>::Receiver> channel =
        app::Channel<app::UserAction>::make(wake);
    // The cell starts with no token, so the link has nothing to connect with until a test stores
    // one.
    std::pair<app::TokenCell::Writer, app::TokenCell::Reader> cell = app::TokenCell::make(std::nullopt, wake);
};

TEST_F(ActionLinkTest, QueuedActionsGoOutInOrderOnceATokenArrives) {
    // Both actions are sent before any token exists, so they must wait in the queue.
    start();
    navigate("Wallet");
    navigate("API Keys");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(peer.state()["input_tokens"].empty());  // no token, no connection
    // Storing a token must both open the connection and flush the queued actions in the order they
    // were sent.
    cell.first.store(std::string("tok-1"));
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 2; }, 5s));
    EXPECT_EQ(views_received(), (std::vector<std::string>{"Wallet", "API Keys"}));
    auto msg = peer.state()["messages"][0];
    EXPECT_EQ(msg["token"], "tok-1");
    // Actions must go out as text frames. The checks below also pin the envelope's member order:
    // type first, then an unsigned timestamp.
    EXPECT_FALSE(msg["isBinary"].get<bool>());
    auto env = nlohmann::json::parse(msg["text"].get<std::string>());
    EXPECT_EQ(env["type"], "user_action");
    EXPECT_TRUE(env["timestamp"].is_number_unsigned());
    EXPECT_TRUE(msg["text"].get<std::string>().starts_with(R"({"type":"user_action","timestamp":)"));
}

// The token is stored before start here, so the first action can go out on an immediate
// connection.
TEST_F(ActionLinkTest, AConnectionClosedByTheServerLosesNoAction) {
    cell.first.store(std::string("tok-1"));
    start();
    navigate("Wallet");
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 1; }, 5s));
    peer.post("/__close_input");
    // The pause lets the link observe the server's close before the next actions are sent. They
    // must then go out on a fresh connection.
    std::this_thread::sleep_for(300ms);
    navigate("Feeds");
    navigate("Domains");
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 3; }, 5s));
    EXPECT_EQ(views_received(), (std::vector<std::string>{"Wallet", "Feeds", "Domains"}));
    // At least two token presentations show that the link reconnected with the same token after
    // the server closed the connection.
    EXPECT_GE(peer.state()["input_tokens"].size(), 2u);
}

TEST_F(ActionLinkTest, ANewTokenEndsTheBackOffAtOnce) {
    // Configures the peer so only "good" is accepted, which makes every attempt with "stale" fail.
    peer.post("/__tokens", R"(["good"])");
    cell.first.store(std::string("stale"));
    // Long waits between failed attempts: only the token change can bring the action through quickly.
    start({std::chrono::milliseconds(20000), std::chrono::milliseconds(30000)});
    navigate("Metrics");
    std::this_thread::sleep_for(500ms);
    // After 500ms with the stale token, nothing has been delivered.
    EXPECT_EQ(peer.message_count(), 0u);
    auto before = std::chrono::steady_clock::now();
    cell.first.store(std::string("good"));
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 1; }, 5s));
    // Delivery well under the 20 s back-off shows the token change cut the wait short instead of
    // waiting out the timer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(peer.state()["messages"][0]["token"], "good");
}

TEST_F(ActionLinkTest, ClearedTokenReleasesTheConnectionAndActionsWait) {
    cell.first.store(std::string("tok-1"));
    start();
    navigate("Wallet");
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 1; }, 5s));
    // Clearing the token must drop the connection. "Settings" is then held, and the count stays at
    // 1.
    cell.first.store(std::nullopt);
    std::this_thread::sleep_for(300ms);
    navigate("Settings");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.message_count(), 1u);
    cell.first.store(std::string("tok-2"));
    ASSERT_TRUE(wait_until([&] { return peer.message_count() >= 2; }, 5s));
    // The held action goes out only after the new token arrives, and it carries that token.
    EXPECT_EQ(peer.state()["messages"][1]["token"], "tok-2");
}
