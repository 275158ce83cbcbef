// The real vantelle-server binary, started with HOME in a temporary directory
// and its own ports, talked to over real sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peers.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using test_support::Process;
using test_support::TempDir;

namespace {

// Reads a whole file. A file that cannot be opened yields an empty string, because the failed
// stream copies nothing.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// F_OK tests only that the path exists, not whether it can be read.
bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs the server binary with HOME in a fresh temporary directory, so the .vantelle runtime
// directory and the log are created under it.
class Server {
public:
    // free_port may return the same port twice, so the WebSocket port is drawn again until it
    // differs from the REST port.
    Server() : rest(wire::free_port()), ws(wire::free_port()) {
        while (ws == rest) ws = wire::free_port();
        // Ports and backend URL are passed through the environment. The backend URL is a loopback
        // address that the startup test expects to find echoed in the log.
        proc = std::make_unique<Process>(
            std::vector<std::string>{SERVER_BINARY},
            std::map<std::string, std::optional<std::string>>{{"HOME", home.path()},
                                                              {"VANTELLE_REST_PORT", std::to_string(rest)},
                                                              {"VANTELLE_WS_PORT", std::to_string(ws)},
                                                              {"VANTELLE_BACKEND_URL", "http://127.0.0.1:9"}},
            stderr_path());
        // ready is true only when both ports accept connections. Each test asserts it before using
        // either socket.
        ready = wire::wait_listening(rest) && wire::wait_listening(ws);
    }
    // The process's stderr goes to a file inside the temporary home.
    std::string stderr_path() const { return home.path() + "/stderr.txt"; }
    // Rereads the log on each call, so callers poll by calling again.
    std::string log() const { return slurp(home.path() + "/.vantelle/server.log"); }

    // home is declared first, so it exists before the constructor body uses its path and is
    // destroyed after proc.
    TempDir home;
    unsigned rest, ws;
    std::unique_ptr<Process> proc;
    bool ready = false;
};

}  // namespace

TEST(ServerProcessTest, MiningNodeArgumentIsRefusedWithoutStartingAnything) {
    TempDir home;
    std::string err = home.path() + "/err.txt";
    // With the mining-node argument the process prints the refusal to stderr and exits 0. No
    // server log appears, showing that nothing else started.
    Process p({SERVER_BINARY, "mining-node"}, {{"HOME", home.path()}}, err);
    EXPECT_EQ(p.wait_exit(10s), 0);
    EXPECT_EQ(slurp(err),
              "this vantelle-server was built without the mining-node feature; rebuild with `--features mining-node` "
              "(desktop builds enable it)\n");
    EXPECT_FALSE(file_exists(home.path() + "/.vantelle/server.log"));
}

TEST(ServerProcessTest, StartUpLogsAndCreatesTheRuntimeDirectory) {
    Server s;
    ASSERT_TRUE(s.ready);
    std::string runtime = s.home.path() + "/.vantelle";
    // Startup creates the runtime subdirectories and writes both bundled theme files.
    for (const char* sub : {"/bin", "/themes", "/agents", "/themes/ayu.json", "/themes/catppuccin-mocha.json"})
        EXPECT_TRUE(file_exists(runtime + sub)) << sub;
    // native-server.json is not written in this run.
    EXPECT_FALSE(file_exists(runtime + "/native-server.json"));
    // Both listeners answer before the second one's line may reach the log.
    std::string log = s.log();
    // Polls the log up to 50 times, 100 ms apart (about 5 s), for the second listener's line.
    for (int i = 0; i < 50 && log.find("WebSocket server listening") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = s.log();
    }
    EXPECT_NE(log.find("Starting vantelle-server v3.2.22 (Tui)"), std::string::npos) << log;
    EXPECT_NE(log.find("Backend URL: http://127.0.0.1:9"), std::string::npos);
    EXPECT_NE(log.find("REST API listening on 127.0.0.1:" + std::to_string(s.rest)), std::string::npos);
    EXPECT_NE(log.find("WebSocket server listening on 127.0.0.1:" + std::to_string(s.ws)), std::string::npos);
}

// The suite is parameterised by signal number, so SIGTERM and SIGINT run the same body.
class SignalStopTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalStopTest, SignalStopsBothListenersAndTheProcessExits) {
    Server s;
    ASSERT_TRUE(s.ready);
    // An open /ws/ui connection checks that shutdown also closes live sockets, not only the
    // listeners.
    wire::WsClient ui(s.ws, "/ws/ui");
    ASSERT_TRUE(ui.upgraded());
    ::kill(s.proc->pid(), GetParam());
    // Both signals lead to exit code 0.
    EXPECT_EQ(s.proc->wait_exit(10s), 0);
    EXPECT_TRUE(wire::port_closed(s.rest));
    EXPECT_TRUE(wire::port_closed(s.ws));
    EXPECT_TRUE(ui.closed_within(2s));
    // The log line names the signal that was received.
    std::string name = GetParam() == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_NE(s.log().find(name + " received, initiating graceful shutdown..."), std::string::npos);
}

// The name generator gives the two instances readable names instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Signals, SignalStopTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(ServerProcessTest, ShutdownRouteAnswersThenBothListenersClose) {
    Server s;
    ASSERT_TRUE(s.ready);
    // Shutdown needs no token, and its reply is sent before the listeners close.
    auto r = wire::request(s.rest, "POST", "/api/shutdown");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"status":"shutting_down"})");
    EXPECT_EQ(s.proc->wait_exit(10s), 0);
    EXPECT_TRUE(wire::port_closed(s.rest));
    EXPECT_TRUE(wire::port_closed(s.ws));
    EXPECT_NE(s.log().find("Shutdown requested via API"), std::string::npos);
}

TEST(ServerProcessTest, TakenRestPortEndsStartUpWithTheBindError) {
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
    // Keeping it listening makes the server's REST bind fail.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    TempDir home;
    std::string err = home.path() + "/err.txt";
    Process p({SERVER_BINARY},
              {{"HOME", home.path()},
               {"VANTELLE_REST_PORT", std::to_string(ntohs(addr.sin_port))},
               {"VANTELLE_WS_PORT", std::to_string(wire::free_port())}},
              err);
    // A failed bind ends startup with exit status 1 and the error text on stderr.
    EXPECT_EQ(p.wait_exit(10s), 1);
    std::string text = slurp(err);
    EXPECT_TRUE(text.starts_with("Error: KrelError")) << text;
    EXPECT_NE(text.find("failed to bind REST server || Address already in use (os error 98)"), std::string::npos)
        << text;
    ::close(fd);
}

TEST(ServerProcessTest, RoutesMiddlewareAndFrameworkReplies) {
    Server s;
    ASSERT_TRUE(s.ready);
    auto health = wire::request(s.rest, "GET", "/api/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, R"({"status":"ok","version":"3.2.22"})");
    EXPECT_EQ(health.header("content-type"), "application/json");
    auto ping = wire::request(s.rest, "GET", "/api/ping");
    EXPECT_EQ(ping.body, "pong");
    auto caps = wire::request(s.rest, "GET", "/api/native/caps");
    EXPECT_EQ(
        caps.body,
        R"({"app":"vantelle","build":"004b3fc-1790713637","features":["local_wallet","mining","system_notifications","local_vm"],"native":true,"platform":"linux","version":"3.2.22"})");
    // The cache headers are added to every REST reply. The 404 loop below checks that they also
    // appear on replies from unknown routes.
    for (const auto& reply : {health, ping, caps}) {
        EXPECT_EQ(reply.header("cache-control"), "no-store, max-age=0");
        EXPECT_EQ(reply.header("pragma"), "no-cache");
    }
    // Every case must give 404 with an empty body. The cases cover a wrong method on a real path,
    // a trailing slash, the root path, and native routes this build does not serve.
    struct Case {
        const char* method;
        const char* target;
    } not_found[] = {{"GET", "/api/no-such-route"},
                     {"PUT", "/api/settings"},
                     {"GET", "/api/health/"},
                     {"POST", "/api/health"},
                     {"GET", "/"},
                     {"POST", "/api/native/notify"},
                     {"GET", "/api/native/state"}};
    for (const auto& c : not_found) {
        auto r = wire::request(s.rest, c.method, c.target);
        EXPECT_EQ(r.status, 404u) << c.method << " " << c.target;
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("cache-control"), "no-store, max-age=0");
        EXPECT_EQ(r.header("pragma"), "no-cache");
    }
    // A missing header and an unknown token produce different messages.
    auto me = wire::request(s.rest, "GET", "/api/v1/me");
    EXPECT_EQ(me.status, 401u);
    EXPECT_EQ(
        me.body,
        R"({"error":{"code":"unauthorized","message":"missing or invalid Authorization header","type":"auth_error"}})");
    auto me2 = wire::request(s.rest, "GET", "/api/v1/me", {wire::bearer(std::string(64, 'a'))});
    EXPECT_EQ(me2.body,
              R"({"error":{"code":"unauthorized","message":"invalid or expired API key","type":"auth_error"}})");
    // The body reader runs before any token check.
    auto untyped = wire::request(s.rest, "POST", "/api/settings", {}, "{}");
    // Without a Content-Type the body reader refuses with 400 and plain text, before
    // authentication is reached.
    EXPECT_EQ(untyped.status, 400u);
    EXPECT_EQ(untyped.body, "Content type error");
    auto broken = wire::request(s.rest, "POST", "/api/settings", {{"Content-Type", "application/json"}}, "{nope");
    EXPECT_EQ(broken.status, 400u);
    EXPECT_TRUE(broken.body.starts_with("Json deserialize error: ")) << broken.body;
    EXPECT_EQ(broken.header("content-type"), "text/plain; charset=utf-8");
    // 3,000,000 bytes exceeds the 2,097,152-byte (2 MiB) limit. The reply is 413, and its text
    // includes both sizes.
    auto big = wire::request(s.rest, "POST", "/api/themes/save", {{"Content-Type", "application/json"}},
                             std::string(3'000'000, ' '));
    EXPECT_EQ(big.status, 413u);
    EXPECT_EQ(big.body, "JSON payload (3000000 bytes) is larger than allowed (limit: 2097152 bytes).");
    // The WebSocket listener has no middleware.
    auto ws404 = wire::request(s.ws, "GET", "/ws/no-such-route");
    // A 404 from the WebSocket listener carries neither cache header.
    EXPECT_EQ(ws404.status, 404u);
    EXPECT_FALSE(ws404.header("cache-control").has_value());
    EXPECT_FALSE(ws404.header("pragma").has_value());
}

TEST(ServerProcessTest, ForeignHostsAndOriginsAreRefusedOnBothListeners) {
    Server s;
    ASSERT_TRUE(s.ready);
    // Every refusal must be 403 with a JSON body that has an error key.
    auto check_403 = [](const wire::Reply& r, const std::string& what) {
        EXPECT_EQ(r.status, 403u) << what;
        EXPECT_EQ(r.header("content-type"), "application/json") << what;
        EXPECT_TRUE(nlohmann::json::parse(r.body).contains("error")) << what;
    };
    std::string rest_host = "127.0.0.1:" + std::to_string(s.rest);
    // A foreign host name with the right port is refused.
    check_403(wire::request(s.rest, "GET", "/api/health", {}, "", "evil.example:" + std::to_string(s.rest)), "host");
    // A loopback host naming the WebSocket port is refused on the REST listener, so the Host port
    // must match the listener.
    check_403(wire::request(s.rest, "GET", "/api/health", {}, "", "127.0.0.1:" + std::to_string(s.ws)), "port");
    check_403(wire::request(s.rest, "POST", "/api/shutdown", {{"Origin", "https://evil.example"}}), "origin");
    // The literal origin "null" is refused like a foreign one.
    check_403(wire::request(s.rest, "POST", "/api/shutdown", {{"Origin", "null"}}), "null origin");
    check_403(wire::request(s.ws, "GET", "/ws/ui", {{"Origin", "http://attacker.test"}}), "ws origin");
    // The refused upgrade's HTTP reply is kept on the client and can be inspected.
    wire::WsClient refused(s.ws, "/ws/ui", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(refused.reply.status, 403u);
    // Loopback origins and non-browser clients are served; the server is still up.
    EXPECT_EQ(wire::request(s.rest, "GET", "/api/health", {{"Origin", "http://localhost:5173"}}).status, 200u);
    EXPECT_EQ(wire::request(s.rest, "GET", "/api/health", {}, "", "localhost:" + std::to_string(s.rest)).status, 200u);
    // The refusals leave the process running.
    EXPECT_TRUE(s.proc->running());
}

TEST(ServerProcessTest, UiSocketPushesASnapshotAtOnceAndEvery500Ms) {
    Server s;
    ASSERT_TRUE(s.ready);
    // optional lets client a be destroyed mid-test while b keeps running.
    std::optional<wire::WsClient> a;
    a.emplace(s.ws, "/ws/ui");
    ASSERT_TRUE(a->upgraded());
    // The accept header is derived from the client's key as the WebSocket standard defines. It is
    // compared here with a fixed value.
    EXPECT_EQ(a->reply.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    auto t0 = std::chrono::steady_clock::now();
    // The 400 ms limit falls before the 500 ms tick, so this frame is the immediate push.
    auto first = a->next_frame(400ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->opcode, vantelle_server::http::WsOpcode::Text);
    auto env = nlohmann::ordered_json::parse(first->payload);
    std::vector<std::string> keys;
    for (auto& [k, v] : env.items()) keys.push_back(k);
    // ordered_json keeps the envelope's key order: type, timestamp, payload.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "timestamp", "payload"}));
    EXPECT_EQ(env["type"], "ui_state");
    EXPECT_TRUE(env["timestamp"].is_number_unsigned());
    EXPECT_TRUE(env["payload"].is_object());
    // A second client gets its own immediate frame, separate from a's schedule.
    wire::WsClient b(s.ws, "/ws/ui");
    ASSERT_TRUE(b.next_frame(400ms).has_value());
    // Three more frames at 500 ms intervals take about 3 × 500 = 1500 ms after the first. Hence
    // the bounds of 1400 ms and 2500 ms.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->next_frame(1s).has_value());
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 2500ms);
    // Closing one client leaves the other's stream alone.
    a.reset();
    ASSERT_TRUE(b.next_frame(1s).has_value());
    ASSERT_TRUE(b.next_frame(1s).has_value());
}

TEST(ServerProcessTest, TokenSocketsRefuseBeforeTheHandshake) {
    Server s;
    ASSERT_TRUE(s.ready);
    const std::string body =
        R"({"error":{"code":"unauthorized","message":"missing or invalid admin token","type":"auth_error"}})";
    // These targets have no token, a token not in the set, or the key spelled "Token". All get 401
    // before any upgrade, so the query key is case-sensitive.
    for (const char* target : {"/ws/input", "/ws/input?token=abc", "/ws/feeds/news", "/ws/feeds/news?Token=x"}) {
        wire::WsClient c(s.ws, target);
        EXPECT_EQ(c.reply.status, 401u) << target;
        EXPECT_EQ(c.reply.body, body);
    }
    wire::WsClient plain_get(s.ws, "/ws/ui");
    EXPECT_TRUE(plain_get.upgraded());
    // A GET without upgrade headers on /ws/ui is refused with 400.
    auto not_upgrade = wire::request(s.ws, "GET", "/ws/ui");
    EXPECT_EQ(not_upgrade.status, 400u);
}
