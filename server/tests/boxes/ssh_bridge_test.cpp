// The box SSH bridge: its routes against the stand-in backend, the key file,
// and bytes relayed through the stand-in's WebSocket to a local echo server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>

#include "boxes/ssh_bridge.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "box_fixture.hpp"

namespace ssh = vantelle_server::box_ssh;
using nlohmann::json;
using test_support::http;

namespace {

// Binds a loopback TCP listener with SO_REUSEADDR so a port left in TIME_WAIT can be bound again;
// returns -1 after closing the socket when bind or listen fails, which is how callers tell whether
// a port is free.
int listen_on(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A free port whose next one is free too, below the kernel's ephemeral range, so
// that no socket of a test running alongside is handed the next one meanwhile.
unsigned free_port_pair() {
    // Seeded from random_device so tests running side by side probe different ports.
    std::mt19937 rng(std::random_device{}());
    for (int tries = 0; tries < 500; ++tries) {
        // Draws from 20000 to 31999, so p + 1 is at most 32000.
        unsigned p = 20000 + unsigned(rng() % 12000);
        int a = listen_on(p);
        // The second port is probed only when the first one bound; both are closed before
        // returning, so the pair was free at probe time only.
        int b = a < 0 ? -1 : listen_on(p + 1);
        if (a >= 0) ::close(a);
        if (b >= 0) {
            ::close(b);
            return p;
        }
    }
    // After 500 failed tries it falls back to one free port, with nothing known about the port
    // after it.
    return wire::free_port();
}

// Returns -1 when the connection is refused, which the stop check polls for; the 10 s receive
// timeout keeps a stalled relay from blocking a read forever.
int connect_to(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Echoes every byte back on each connection it accepts.
class EchoServer {
public:
    // Listens on a free port and accepts on a background thread; each connection gets a detached
    // thread that writes back what it reads until the peer closes.
    EchoServer() {
        port_ = wire::free_port();
        fd_ = listen_on(port_);
        thread_ = std::thread([this] {
            while (true) {
                int c = ::accept(fd_, nullptr, nullptr);
                // accept fails once the destructor shuts the listener down, which ends the loop.
                if (c < 0) return;
                std::thread([c] {
                    char buf[4096];
                    ssize_t n;
                    while ((n = ::read(c, buf, sizeof buf)) > 0) (void)!::write(c, buf, std::size_t(n));
                    ::close(c);
                }).detach();
            }
        });
    }
    // Shutting the listening socket down wakes the blocked accept so the join can return;
    // connection threads are detached and end when their peers close.
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    unsigned port() const { return port_; }

private:
    unsigned port_ = 0;
    int fd_ = -1;
    std::thread thread_;
};

// Reads until as many bytes as were sent have come back, the peer closes, or the 10 s timeout
// fires, so a broken relay shows as a mismatch instead of a hang.
std::string roundtrip(unsigned port, const std::string& data) {
    int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    (void)!::write(fd, data.data(), data.size());
    std::string got;
    char buf[65536];
    // Replies may arrive in several reads, so bytes are appended until the full length is reached.
    while (got.size() < data.size()) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    ::close(fd);
    return got;
}

// Members are built in order: the backend first, then the environment variable holding its URL,
// then the LocalServer, which therefore starts with that backend URL set.
class SshBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the server a web session; the backend checks for it as the vtl_web cookie.
        server.app().web_session_token = [] { return std::optional<std::string>("vtl-w-s"); };
    }
    test_support::HttpReply post(const std::string& path) {
        return http(server.rest_port(), "POST", "/api/native/boxes/" + path, "");
    }
    test_support::HttpReply status(const std::string& id) {
        return http(server.rest_port(), "GET", "/api/native/boxes/" + id + "/ssh/status");
    }
    // The reply is not checked; the control route sets what the backend returns for each box id
    // and where its SSH WebSocket relays.
    void configure(const json& c) { http(backend.port(), "POST", "/__control/boxes", c.dump()); }

    test_support::BackendStandIn backend;
    test_support::ScopedEnv backend_env{"VANTELLE_BACKEND_URL", backend.url()};
    test_support::LocalServer server;
    EchoServer echo;
};

TEST_F(SshBridge, StartRelaysBytesThroughTheBackendAndStops) {
    unsigned port = free_port_pair();
    // b1 gets a port, a user, a fingerprint and a key; ssh_target makes the backend relay the
    // WebSocket bytes to the echo server.
    configure({{"ssh",
                {{"b1",
                  {{"ssh", {{"port", port}, {"user", "ubuntu"}, {"fingerprint", "SHA256:f"}}},
                   {"private_key", "-----KEY-----\n"}}}}},
               {"ssh_target", echo.port()},
               {"ssh_text", "hello from backend"}});
    auto r = post("b1/ssh");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto key = server.home() + "/.vantelle/keys/box-b1";
    auto cmd = "ssh -i '" + key + "' -p " + std::to_string(port) + " -o UserKnownHostsFile=/dev/null root@127.0.0.1";
    EXPECT_EQ(r.json(), (json{{"status", "running"},
                              {"port", port},
                              {"host", "127.0.0.1"},
                              {"command", cmd},
                              {"fingerprint", "SHA256:f"},
                              {"user", "ubuntu"}}));
    // The key is written verbatim, readable only by its owner, inside an owner-only keys
    // directory.
    EXPECT_EQ(test_support::read_all(key), "-----KEY-----\n");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((server.home() + "/.vantelle/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Since 7 is odd, i * 7 cycles through all 256 byte values, so the 200000 bytes test binary
    // data in bulk.
    std::string data(200000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    EXPECT_EQ(roundtrip(port, data), data);
    // Exactly one WebSocket session was opened, at the box's ssh/ws path, carrying the session
    // cookie.
    auto sessions = http(backend.port(), "GET", "/__control/boxes").json()["ssh_sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["url"], "/api/boxes/b1/ssh/ws");
    EXPECT_EQ(sessions[0]["headers"]["cookie"], "vtl_web=vtl-w-s");
    EXPECT_EQ(backend.requests().back()["query"], "?deliver=1");

    // Running: the short reply, no backend call.
    auto before = backend.requests().size();
    // A repeat start on a running bridge answers with only status, port, host and command, matches
    // what status returns, and makes no backend request.
    auto again = post("b1/ssh");
    EXPECT_EQ(again.json(), (json{{"status", "running"}, {"port", port}, {"host", "127.0.0.1"}, {"command", cmd}}));
    EXPECT_EQ(status("b1").json(), again.json());
    EXPECT_EQ(backend.requests().size(), before);

    // Stopping closes the listener, so connections are soon refused; stopping an id that has no
    // bridge still reports stopped.
    EXPECT_EQ(post("b1/ssh/stop").body, R"({"status":"stopped"})");
    EXPECT_EQ(status("b1").body, R"({"status":"stopped"})");
    EXPECT_TRUE(box_test::wait_until([&] { return connect_to(port) < 0; }));
    EXPECT_EQ(post("nobox/ssh/stop").body, R"({"status":"stopped"})");
}

TEST_F(SshBridge, KeyPortAndIdRules) {
    // No key delivered and none saved: 412, nothing bound.
    configure({{"ssh", {{"b2", json::object()}, {"b3", {{"ssh", {{"port", 70000}}}}}}}});
    auto gone = post("b2/ssh");
    EXPECT_EQ(gone.status, 412u);
    EXPECT_EQ(status("b2").body, R"({"status":"stopped"})");
    // A port beyond 16 bits is refused, not cut to 4464.
    auto big = post("b3/ssh");
    EXPECT_EQ(big.status, 502u);
    EXPECT_EQ(big.json()["error"], "ssh info unreadable: port 70000 out of range");
    EXPECT_EQ(post("zz/ssh").status, 502u);  // unknown to the backend
    // A dot is not allowed in a box id.
    EXPECT_EQ(post("a.b/ssh").json()["error"], "invalid box id");

    // The base port taken: the next one is used; an existing key file is reused.
    unsigned port = free_port_pair();
    // Holding the base port forces the bridge onto port + 1, which free_port_pair also found free.
    int taken = listen_on(port);
    ASSERT_GE(taken, 0);
    test_support::write_all(server.home() + "/.vantelle/keys/box-b4", "saved");
    configure({{"ssh", {{"b4", {{"ssh", {{"port", port}}}}}}}, {"ssh_target", echo.port()}});
    auto r = post("b4/ssh");
    ::close(taken);
    // The start succeeded with no key delivered, because the saved box-b4 file is reused.
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json()["port"], port + 1);
    // With no user or fingerprint in the ssh info, the reply uses root and an empty fingerprint.
    EXPECT_EQ(r.json()["user"], "root");
    EXPECT_EQ(r.json()["fingerprint"], "");
    EXPECT_EQ(roundtrip(port + 1, "ping"), "ping");
}

// With no web session, both start and status answer 401.
TEST_F(SshBridge, NeedsAccessAndASession) {
    server.app().web_session_token = [] { return std::optional<std::string>(); };
    EXPECT_EQ(post("b1/ssh").status, 401u);
    EXPECT_EQ(status("b1").status, 401u);
}

TEST(SshBridgePieces, InfoUrlsAndCommand) {
    // A port of the wrong type falls back to 2222 and a non-string user to root; the key stays
    // absent rather than empty.
    auto info = ssh::parse_ssh_info(R"({"ssh":{"port":"x","user":5}})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->port, 2222);
    EXPECT_EQ(info->user, "root");
    EXPECT_FALSE(info->private_key);
    // An empty private_key string counts as present, unlike a missing key.
    EXPECT_EQ(*ssh::parse_ssh_info(R"({"private_key":""})")->private_key, "");
    EXPECT_TRUE(ssh::parse_ssh_info("{").error().starts_with("ssh info unreadable: "));
    // The scheme becomes ws or wss, a trailing slash of the base is kept before /api, and the id
    // is percent-encoded.
    EXPECT_EQ(ssh::ws_url("https://h/", "a b"), "wss://h//api/boxes/a%20b/ssh/ws");
    EXPECT_EQ(ssh::ws_url("http://127.0.0.1:5", "x"), "ws://127.0.0.1:5/api/boxes/x/ssh/ws");
    // ~ is kept, while / and each UTF-8 byte of é are encoded as uppercase hex.
    EXPECT_EQ(ssh::urlencode("a/é~"), "a%2F%C3%A9~");
}

}  // namespace
