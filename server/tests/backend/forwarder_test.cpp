// The native-mode forwarder through the real route table and listener, in
// process, against the stand-in backend: HTTP methods, bodies, statuses,
// headers and cookies, streaming, the body limit, and WebSocket relaying.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/routes.hpp"
#include "async/notify.hpp"
#include "backend/web_session_store.hpp"
#include "http/listener.hpp"
#include "state/shared.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "system/lifecycle.hpp"
#include "test_support.hpp"

using namespace vantelle_server;
using http::WsOpcode;

namespace {

// Serves the real route table from a listener on port 0, so the OS picks the port. Two io_context
// threads run it, and forwarded paths go to the backend named by VANTELLE_NATIVE_BACKEND.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VANTELLE_NATIVE_BACKEND", backend.url().c_str(), 1);
        app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Native);
        // The variable is set before the app and route table are built.
        listener = *http::Listener::bind(ioc, "127.0.0.1", 0, rest_app(app));
        listener->start();
        // Two threads let request handling and upstream relaying progress at the same time.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    }
    // Stops the listener on the still-running io_context and waits up to 5 s, then drains the
    // context and joins the threads. Only after that are the members destroyed.
    void TearDown() override {
        ::unsetenv("VANTELLE_NATIVE_BACKEND");
        auto stopped = boost::asio::co_spawn(ioc, listener->stop(), boost::asio::use_future);
        stopped.wait_for(std::chrono::seconds(5));
        listener.reset();
        test_support::drain_and_join(ioc, threads);
    }
    unsigned port() const { return listener->port(); }
    test_support::HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return test_support::http(port(), method, target, body, headers);
    }
    nlohmann::json last_request() const { return backend.requests().back(); }

    test_support::TempHome home;
    test_support::BackendStandIn backend;
    boost::asio::io_context ioc;
    std::shared_ptr<AppData> app;
    std::shared_ptr<http::Listener> listener;
    std::vector<std::thread> threads;
};

}  // namespace

TEST_F(ForwarderTest, RelaysMethodsBodiesAndStatuses) {
    struct Case {
        std::string method, target, body;
        unsigned status;
    } cases[] = {
        {"GET", "/api/fwd/echo?x=1", "", 200},           {"POST", "/api/fwd/echo/a%2Fb?status=201", R"({"a":1})", 201},
        {"PUT", "/api/fwd/echo?", "put-body", 200},      {"DELETE", "/api/fwd/echo?status=404", "", 404},
        {"PATCH", "/api/fwd/echo?status=500", "p", 500}, {"OPTIONS", "/api/fwd/echo", "", 200},
    };
    for (const auto& c : cases) {
        auto r = call(c.method, c.target, c.body, {{"X-Custom", "v1"}, {"Content-Type", "text/plain"}});
        ASSERT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
        auto echo = r.json();
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["url"], c.target);
        EXPECT_EQ(echo["body"], c.body);
        EXPECT_EQ(echo["headers"]["x-custom"], "v1");
        // Host is rewritten to the backend's own host and port.
        EXPECT_EQ(echo["headers"]["host"], "127.0.0.1:" + std::to_string(backend.port()));
        // No cookie is added when the store holds no token and the caller sent none.
        EXPECT_FALSE(echo["headers"].contains("cookie"));
        EXPECT_EQ(r.headers["x-echo"], "yes");
        // Every relayed response is chunked without a content-length, whatever the backend sent.
        EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
        EXPECT_FALSE(r.headers.count("content-length"));
        EXPECT_EQ(r.headers["content-type"], "application/json");
    }
    // When the backend gives no content type, the forwarder sets application/octet-stream.
    auto untyped = call("GET", "/api/fwd/echo?no_type=1");
    EXPECT_EQ(untyped.headers["content-type"], "application/octet-stream");
    // HEAD is relayed with its status and an empty body.
    auto head = call("HEAD", "/api/fwd/echo");
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(call("GET", "/api/nothing-here").status, 404u);
    // Local routes still win over the forwarder.
    EXPECT_EQ(call("GET", "/api/native/auth").json()["wallet_exists"], false);
}

TEST_F(ForwarderTest, AdminTokensAndHopHeadersStayLocal) {
    // Both this unregistered 64-character bearer and the registered token are withheld from the
    // backend. A bearer of another shape is passed through.
    std::string admin(64, 'a');
    (*app->state->try_write())->admin_tokens.insert("my-own-token");
    call("GET", "/api/fwd/echo", "", {{"Authorization", "Bearer " + admin}});
    EXPECT_FALSE(last_request()["headers"].contains("authorization"));
    call("GET", "/api/fwd/echo", "", {{"Authorization", "Bearer my-own-token"}});
    EXPECT_FALSE(last_request()["headers"].contains("authorization"));
    call("GET", "/api/fwd/echo", "", {{"Authorization", "Bearer backend-credential"}});
    EXPECT_EQ(last_request()["headers"]["authorization"], "Bearer backend-credential");

    // A raw request sets hop headers. Upgrade is dropped, Keep-Alive is kept, and content-length
    // matches the 3-byte body.
    auto raw = wire::request(port(), "POST", "/api/fwd/echo",
                             {{"Upgrade", "h2c"}, {"Keep-Alive", "5"}, {"Content-Type", "text/plain"}}, "abc");
    ASSERT_EQ(raw.status, 200u);
    auto h = last_request()["headers"];
    EXPECT_FALSE(h.contains("upgrade"));
    EXPECT_EQ(h["keep-alive"], "5");
    EXPECT_EQ(h["content-length"], "3");
}

TEST_F(ForwarderTest, SessionCookieBothWays) {
    // The session token is appended to the caller's cookies as vtl_web.
    app->web_sessions->set_token("T1");
    call("GET", "/api/fwd/echo", "", {{"Cookie", "a=1"}});
    EXPECT_EQ(last_request()["headers"]["cookie"], "a=1; vtl_web=T1");
    // A vtl_web sent by the caller takes precedence and is not duplicated.
    call("GET", "/api/fwd/echo", "", {{"Cookie", "vtl_web=mine"}});
    EXPECT_EQ(last_request()["headers"]["cookie"], "vtl_web=mine");

    // Each set_cookie query parameter makes the backend emit one Set-Cookie header. The vtl_web
    // one comes back without Secure and with SameSite=Lax, and its value becomes the store's token
    // with mode "external". Other cookies pass unchanged.
    std::string target = "/api/fwd/echo?set_cookie=" +
                         std::string("vtl_web%3DT2%3B%20Path%3D%2F%3B%20Secure%3B%20HttpOnly%3B%20SameSite%3DNone") +
                         "&set_cookie=other%3D1%3B%20Secure";
    auto local = wire::request(port(), "GET", target);
    std::vector<std::string> cookies;
    for (const auto& [k, v] : local.headers)
        if (k == "set-cookie") cookies.push_back(v);
    EXPECT_EQ(cookies, (std::vector<std::string>{"vtl_web=T2; Path=/; HttpOnly; SameSite=Lax", "other=1; Secure"}));
    EXPECT_EQ(app->web_sessions->token(), "T2");
    EXPECT_EQ(app->web_sessions->auth_mode(), "external");

    // A caller that did not name a loopback host gets the cookie as the backend sent it.
    auto other = wire::request(port(), "GET", "/api/fwd/echo?set_cookie=vtl_web%3DT3%3B%20Secure", {}, "",
                               "LOCALHOST:" + std::to_string(port()));
    // The Host check is case-sensitive, so "LOCALHOST" does not count as loopback. The cookie
    // passes untouched and the store keeps T2.
    EXPECT_EQ(other.header("set-cookie"), "vtl_web=T3; Secure");
    EXPECT_EQ(app->web_sessions->token(), "T2");
}

TEST_F(ForwarderTest, BodyLimitStreamingAndUnreachableBackend) {
    // 3 MiB is over the limit. The reply is a plain-text 413, and the backend is never contacted.
    std::string big(3 * 1024 * 1024, 'b');
    auto refused = call("POST", "/api/fwd/echo", big, {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(refused.status, 413u);
    EXPECT_EQ(refused.body, "request body too large");
    EXPECT_TRUE(backend.requests().empty());

    // 2 MiB minus 10 bytes fits, so the limit lies between that and 3 MiB.
    std::string fits(2 * 1024 * 1024 - 10, 'f');
    auto ok = call("POST", "/api/fwd/echo", fits, {{"Content-Type", "application/octet-stream"}});
    ASSERT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.json()["body"].get<std::string>().size(), fits.size());

    // A 5,000,000-byte response streams through whole, larger than the request limit, so the limit
    // only applies to request bodies.
    auto streamed = call("GET", "/api/fwd/stream?bytes=5000000");
    ASSERT_EQ(streamed.status, 200u);
    EXPECT_EQ(streamed.body.size(), 5000000u);
    EXPECT_EQ(streamed.body.find_first_not_of('x'), std::string::npos);

    ::setenv("VANTELLE_NATIVE_BACKEND", "http://127.0.0.1:9", 1);
    // An unreachable backend gives 502 with the connection error appended to the prefix.
    auto down = call("GET", "/api/fwd/echo");
    EXPECT_EQ(down.status, 502u);
    EXPECT_EQ(down.body.rfind("backend unreachable: ", 0), 0u);
}

TEST_F(ForwarderTest, WebSocketMessagesBothWays) {
    // Set so the handshake can be checked for the session cookie.
    app->web_sessions->set_token("WS1");
    // Two subprotocols are offered. The backend sees both, but the client's reply selects none.
    wire::WsClient ws(port(), "/api/fwd/ws/x?y=1", {{"Sec-WebSocket-Protocol", "a, b"}});
    ASSERT_TRUE(ws.upgraded()) << ws.reply.status << ws.reply.body;
    EXPECT_FALSE(ws.reply.header("sec-websocket-protocol"));

    ASSERT_TRUE(ws.send_text("hello"));
    auto echo = ws.next_frame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->opcode, WsOpcode::Text);
    EXPECT_EQ(echo->payload, "hello");

    // Binary frames keep their opcode and bytes end to end. The backend's message log records this
    // one in its own text form.
    ASSERT_TRUE(ws.send_frame(WsOpcode::Binary, std::string("\x00\x01\xff", 3)));
    echo = ws.next_frame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->opcode, WsOpcode::Binary);
    EXPECT_EQ(echo->payload, std::string("\x00\x01\xff", 3));

    // A message sent in fragments reaches the backend whole, a ping between them too.
    ASSERT_TRUE(ws.send_frame(WsOpcode::Text, "frag-", false));
    ASSERT_TRUE(ws.send_frame(WsOpcode::Ping, "p-local"));
    ASSERT_TRUE(ws.send_frame(WsOpcode::Continuation, "ment", false));
    ASSERT_TRUE(ws.send_frame(WsOpcode::Continuation, "ed", true));
    echo = ws.next_frame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, "frag-mented");

    // The backend's fragmented message reaches the client whole; its ping as a pong.
    ASSERT_TRUE(ws.send_text("fragment:abcdefghi"));
    echo = ws.next_frame();
    ASSERT_TRUE(echo);
    EXPECT_TRUE(echo->fin);
    EXPECT_EQ(echo->opcode, WsOpcode::Text);
    EXPECT_EQ(echo->payload, "abcdefghi");
    ASSERT_TRUE(ws.send_text("ping:p-backend"));
    echo = ws.next_frame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->opcode, WsOpcode::Pong);
    EXPECT_EQ(echo->payload, "p-backend");

    // A close frame with a code and the reason "bye". The client receives an empty close, and the
    // backend's close code 1005 (no status) shows the code is not passed on.
    ASSERT_TRUE(ws.send_frame(WsOpcode::Close, std::string("\x03\xe8"
                                                           "bye",
                                                           5)));
    auto close = ws.next_frame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, WsOpcode::Close);
    EXPECT_TRUE(close->payload.empty());
    EXPECT_TRUE(ws.closed_within(std::chrono::seconds(5)));

    // Polls the backend's WebSocket log for up to 100 × 20 ms = 2 s until a close has been
    // recorded.
    nlohmann::json seen;
    for (int i = 0; i < 100; ++i) {
        seen = test_support::http(backend.port(), "GET", "/__control/ws").json();
        if (!seen["closes"].empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(seen["handshakes"].size(), 1u);
    EXPECT_EQ(seen["handshakes"][0]["url"], "/api/fwd/ws/x?y=1");
    EXPECT_EQ(seen["handshakes"][0]["headers"]["cookie"], "vtl_web=WS1");
    EXPECT_EQ(seen["handshakes"][0]["headers"]["sec-websocket-protocol"], "a, b");
    std::vector<std::string> texts;
    for (const auto& m : seen["messages"]) texts.push_back(m["data"]);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"hello", "AAH/", "frag-mented", "fragment:abcdefghi", "ping:p-backend"}));
    EXPECT_EQ(seen["pings"], nlohmann::json::array({"p-local"}));
    EXPECT_EQ(seen["closes"][0]["code"], 1005);
}

TEST_F(ForwarderTest, RefusedAndFailedUpgrades) {
    // A POST carrying upgrade headers and a GET asking for h2c are both refused with 400, and
    // neither reaches the backend.
    auto post = wire::request(port(), "POST", "/api/fwd/ws",
                              {{"Connection", "Upgrade"},
                               {"Upgrade", "websocket"},
                               {"Sec-WebSocket-Version", "13"},
                               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(post.status, 400u);
    EXPECT_EQ(post.body, "websocket upgrade failed");
    auto other = wire::request(port(), "GET", "/api/fwd/ws", {{"Connection", "Upgrade"}, {"Upgrade", "h2c"}});
    EXPECT_EQ(other.status, 400u);
    EXPECT_TRUE(backend.requests().empty());

    test_support::LogCapture log;
    ::setenv("VANTELLE_NATIVE_BACKEND", "http://127.0.0.1:9", 1);
    // With the backend unreachable, the client's upgrade still completes and the connection is
    // then closed. The failure reaches the log asynchronously, hence the poll of up to 2 s.
    wire::WsClient ws(port(), "/api/fwd/ws");
    EXPECT_TRUE(ws.upgraded());
    EXPECT_TRUE(ws.closed_within(std::chrono::seconds(5)));
    for (int i = 0; i < 100 && !log.contains("server ws upstream connect failed: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.contains("server ws upstream connect failed: "));
}
