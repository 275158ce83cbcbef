// The listeners under hostile input and hostile neighbours: malformed chunked
// bodies, peers that stop reading, other local accounts, cross-site pages.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/local_guard.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using test_support::LocalServer;
using test_support::Process;
using test_support::TempDir;

namespace {

// The real binary on ports of its own, HOME in a temporary directory.
class Server {
public:
    // Starts the server binary with HOME and both ports from the environment. ready is true only
    // once both ports accept connections.
    explicit Server(const std::string& home_path) : rest(wire::free_port()), ws(wire::free_port()) {
        while (ws == rest) ws = wire::free_port();
        proc = std::make_unique<Process>(
            std::vector<std::string>{SERVER_BINARY},
            std::map<std::string, std::optional<std::string>>{{"HOME", home_path},
                                                              {"VANTELLE_REST_PORT", std::to_string(rest)},
                                                              {"VANTELLE_WS_PORT", std::to_string(ws)},
                                                              {"VANTELLE_BACKEND_URL", "http://127.0.0.1:9"}});
        ready = wire::wait_listening(rest) && wire::wait_listening(ws);
    }
    unsigned rest, ws;
    std::unique_ptr<Process> proc;
    bool ready = false;
};

// Reads VmRSS from /proc/<pid>/status in KiB. std::stol skips the leading spaces and stops at "
// kB". It returns -1 when no such line is read, for example when the process is gone.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string host(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

unsigned health(unsigned port) { return wire::request(port, "GET", "/api/health").status; }

// Output of a shell command.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

TEST(ListenerHardeningTest, MalformedChunkedBodiesAreAnsweredAndTheServerKeepsServing) {
    TempDir home;
    Server s(home.path());
    ASSERT_TRUE(s.ready);

    // One trailer field of 70,000 bytes: no token, no route, either port.
    for (unsigned port : {s.rest, s.ws}) {
        wire::Socket c(port);
        ASSERT_TRUE(c.connected());
        c.send("POST / HTTP/1.1\r\nHost: " + host(port) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 400u) << port;
        EXPECT_TRUE(s.proc->running());
        EXPECT_EQ(health(s.rest), 200u);
    }

    // A chunk extension that never ends: 16 MiB offered, the read buffer stays small. Measured
    // from here, after start-up's own allocations have settled, which take longer under load.
    long before = resident_kib(s.proc->pid());
    {
        wire::Socket c(s.rest);
        ASSERT_TRUE(c.connected());
        c.send("POST /api/settings HTTP/1.1\r\nHost: " + host(s.rest) + "\r\nTransfer-Encoding: chunked\r\n\r\n1;");
        std::string piece(64 * 1024, 'e');
        // Offers up to 256 × 64 KiB = 16 MiB and stops as soon as a send fails, which means the
        // server has closed the connection.
        for (int i = 0; i < 256 && c.send(piece); ++i) {}
        EXPECT_TRUE(c.closed_within(5s));
    }
    EXPECT_TRUE(s.proc->running());
    EXPECT_EQ(health(s.rest), 200u);
    long after = resident_kib(s.proc->pid());
    ASSERT_GT(before, 0);
    // Growth must stay under 6 × 1024 KiB = 6 MiB, well below the 16 MiB that was offered.
    EXPECT_LT(after - before, 6 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST(ListenerHardeningTest, AClientThatStopsReadingIsDroppedAfterTheWriteDeadline) {
    vantelle_server::http::ListenerOptions options;
    // A 300 ms write deadline makes the drop happen quickly. The loop below allows up to 20 s.
    options.write_timeout = 300ms;
    LocalServer s(options);
    wire::Socket c(s.rest_port());
    ASSERT_TRUE(c.connected());
    // Pipelined requests whose replies are never read fill both socket buffers.
    std::string one = "GET /api/health HTTP/1.1\r\nHost: " + host(s.rest_port()) + "\r\n\r\n";
    std::string many;
    // 2000 pipelined copies per send fill the socket buffers quickly, because the replies are
    // never read.
    for (int i = 0; i < 2000; ++i) many += one;
    auto start = std::chrono::steady_clock::now();
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() - start < 20s) dropped = !c.send(many);
    // Either a send already failed, or the server closes the socket within 5 s.
    EXPECT_TRUE(dropped || c.closed_within(5s));
    // Other clients are served meanwhile.
    EXPECT_EQ(health(s.rest_port()), 200u);
}

TEST(ListenerHardeningTest, ConnectionsFromAnotherLocalUserAreRefused) {
    // setpriv can switch to another uid only with root rights, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // An unprivileged account to act as; made when the system has none.
    std::string user = "nobody";
    if (!::getpwnam(user.c_str())) {
        user = "vantelle-probe";
        if (!::getpwnam(user.c_str())) {
            ASSERT_TRUE(test_support::run_shell("useradd --system --no-create-home --shell /usr/sbin/nologin " + user));
        }
    }
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    // A uid of 0 would be root, the same user as the server, and the refusal would not be tested.
    ASSERT_NE(pw->pw_uid, 0u);
    LocalServer s;
    for (auto [port, path] : {std::pair{s.rest_port(), "/api/health"}, std::pair{s.ws_port(), "/ws/ui"}}) {
        std::string url = "http://" + host(port) + path;
        std::string as_other =
            run("setpriv --reuid=" + std::to_string(pw->pw_uid) + " --regid=" + std::to_string(pw->pw_gid) +
                " --clear-groups curl -s -w '\\n%{http_code}' " + url);
        auto cut = as_other.rfind('\n');
        ASSERT_NE(cut, std::string::npos) << as_other;
        EXPECT_EQ(as_other.substr(cut + 1), "403") << as_other;
        EXPECT_EQ(nlohmann::json::parse(as_other.substr(0, cut))["error"],
                  "forbidden: the connection comes from another local user");
    }
    // The server's own user is served, and shutdown by another user does nothing.
    std::string other = run("setpriv --reuid=" + std::to_string(pw->pw_uid) + " --regid=" + std::to_string(pw->pw_gid) +
                            " --clear-groups curl -s -o /dev/null -w '%{http_code}' -X POST http://" +
                            host(s.rest_port()) + "/api/shutdown");
    EXPECT_EQ(other, "403");
    EXPECT_EQ(health(s.rest_port()), 200u);
}

TEST(ListenerHardeningTest, CrossSiteBrowserRequestsAreRefused) {
    LocalServer s;
    struct Case {
        std::optional<std::string> site;
        unsigned status;
    } cases[] = {{std::nullopt, 200}, {"none", 200},      {"same-origin", 200},
                 {"cross-site", 403}, {"same-site", 403}, {"CROSS-SITE", 403}};
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.site) headers.push_back({"Sec-Fetch-Site", *c.site});
        auto reply = wire::request(s.rest_port(), "GET", "/api/health", headers);
        EXPECT_EQ(reply.status, c.status) << c.site.value_or("<none>");
        if (c.status == 403) {
            EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], "forbidden: cross-site requests are not accepted");
        }
    }
}

TEST(ListenerHardeningTest, HostWithANulByteIsNotLoopback) {
    using vantelle_server::http::host_header_allowed;
    EXPECT_TRUE(host_header_allowed("127.0.0.1:9300", 9300));
    // The explicit length of 28 keeps the NUL and the text after it inside the string. The const
    // char* constructor would stop at the NUL and leave a plain loopback host.
    EXPECT_FALSE(host_header_allowed(std::string("127.0.0.1\0.evil.example:9300", 28), 9300));
    EXPECT_FALSE(host_header_allowed(std::string("localhost\0:9300", 15), 9300));
}

TEST(RuntimeDirectoryTest, DirectoryIsPrivateAndLogsAreOwnerOnly) {
    TempDir home;
    // An older server left the directory open to everyone.
    ASSERT_EQ(::mkdir((home.path() + "/.vantelle").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home.path() + "/.vantelle").c_str(), 0755), 0);
    Server s(home.path());
    ASSERT_TRUE(s.ready);
    struct stat st {};
    ASSERT_EQ(::stat((home.path() + "/.vantelle").c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((home.path() + "/.vantelle/server.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
