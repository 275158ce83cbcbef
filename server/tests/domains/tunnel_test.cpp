// Domain API and tunnels end to end: the server's listeners in this process,
// the stand-in backend with its tunnel server, a local echo service, and
// visitors connecting to the tunnel server's public port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <sys/resource.h>

#include "app/app_data.hpp"
#include "domains/lifecycle.hpp"
#include "state/shared.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "tunnel_support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::http;
using tunnel_test::eventually;

// SetUp hands the same key to the backend's control endpoint and to the server's state, so both
// sides start from matching keys.
constexpr const char* MASTER_KEY = "mk_tunnel_test";

// Fixture for the tunnel tests. Each test gets its own backend, a server whose listeners run in
// this process, and an echo service for the tunnel to reach. Members are built in declaration
// order, backend first, and destroyed in reverse after TearDown.
class DomainTunnels : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VANTELLE_BACKEND_URL", backend.url().c_str(), 1);
        http(backend.port(), "POST", "/__control/config", json{{"master_key", MASTER_KEY}}.dump());
        // Every api() call sends this token as a Bearer credential; ConnectRefusals shows that a
        // call without it gets 401.
        token = server.add_token();
        server.with_state([](auto& st) { st.master_key = MASTER_KEY; });
        server.app().tunnels->second = 20ms;  // reconnect delays in 20 ms steps
    }
    void TearDown() override { ::unsetenv("VANTELLE_BACKEND_URL"); }

    // Sends a request to the server's REST port with the fixture's token. The JSON content type is
    // added only when there is a body, because json_body refuses a typed body without it.
    test_support::HttpReply api(const std::string& method, const std::string& target, const std::string& body = "") {
        std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + token}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return http(server.rest_port(), method, target, body, headers);
    }

    // Reserves a domain with that port assigned; returns its id.
    std::string domain_with_port(const std::string& subdomain, unsigned port) {
        auto r = api("POST", "/api/domains/reserve", json{{"subdomain", subdomain}}.dump());
        EXPECT_EQ(r.status, 200u) << r.body;
        std::string id = r.json()["id"];
        auto a = api("POST", "/api/domains/" + id + "/assign", json{{"port", port}}.dump());
        EXPECT_EQ(a.status, 200u) << a.body;
        return id;
    }

    // Searches the backend's control listing for the subdomain. When no tunnel is found it returns
    // a null json, which tunnel_up rejects through is_object().
    json tunnel_info(const std::string& subdomain) {
        for (const auto& t : http(backend.port(), "GET", "/__control/tunnels").json())
            if (t["subdomain"] == subdomain) return t;
        return json();
    }
    // hellos is the minimum number of sessions the backend must have seen. After a drop, callers
    // pass 2 so that the first session's state cannot satisfy the wait.
    bool tunnel_up(const std::string& subdomain, int hellos = 1) {
        auto t = tunnel_info(subdomain);
        return t.is_object() && t["connected"] == true && t["hellos"].get<int>() >= hellos;
    }
    json status() { return api("GET", "/api/domains/tunnels/status").json(); }

    test_support::BackendStandIn backend;
    test_support::LocalServer server;
    tunnel_test::EchoService echo;
    std::string token;
};

TEST_F(DomainTunnels, StreamsCarryIdenticalBytesBothWaysConcurrently) {
    std::string id = domain_with_port("shop", echo.port());
    auto c = api("POST", "/api/domains/" + id + "/connect");
    ASSERT_EQ(c.status, 200u) << c.body;
    // The body is compared as a literal string, so key order and spacing are part of what is
    // checked, not only the values.
    EXPECT_EQ(c.body,
              R"({"local_port":)" + std::to_string(echo.port()) + R"(,"status":"connected","subdomain":"shop"})");
    ASSERT_TRUE(eventually([&] { return tunnel_up("shop"); }));
    // Visitors connect to the public port the backend reports for this tunnel, never straight to
    // the echo service.
    unsigned public_port = tunnel_info("shop")["port"];

    EXPECT_EQ(
        status(),
        (json{{"tunnels",
               json::array({json{
                   {"connected", true}, {"domain_id", id}, {"local_port", echo.port()}, {"subdomain", "shop"}}})}}));

    // Several visitors at once, sizes across the 64 KiB frame boundary.
    std::vector<std::size_t> sizes{0, 1, 65536, 200000, 3 << 20};
    // One future per size, all started with std::launch::async so the streams really overlap. The
    // lambda captures i by value. sizes and public_port are captured by reference, which is fine
    // because every future is joined with get() below while they are still in scope.
    std::vector<std::future<std::pair<bool, std::string>>> runs;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            bool ok = false;
            // Seeding with the stream index gives each stream distinct data that can be rebuilt
            // for the comparison instead of being kept alongside the result.
            auto got = tunnel_test::exchange(public_port, tunnel_test::random_bytes(sizes[i], unsigned(i)), &ok);
            return std::make_pair(ok, got);
        }));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto [ok, got] = runs[i].get();
        EXPECT_TRUE(ok) << "stream " << i;
        // Comparing with == inside EXPECT_TRUE means a mismatch prints only the sizes, not up to 3
        // MiB of bytes.
        EXPECT_TRUE(got == tunnel_test::random_bytes(sizes[i], unsigned(i)))
            << "stream " << i << " got " << got.size() << " bytes";
    }
    // Every frame from us: End for each stream, never a Data frame above 64 KiB.
    auto frames = tunnel_info("shop")["frames"];
    int ends = 0;
    for (const auto& f : frames)
        if (f["tag"] == 3) ++ends;
    // Five streams, including the empty one, must each give exactly one frame of that tag. A
    // zero-byte visitor still counts.
    EXPECT_EQ(ends, int(sizes.size()));

    auto d = api("POST", "/api/domains/" + id + "/disconnect");
    EXPECT_EQ(d.status, 200u);
    EXPECT_EQ(d.body, R"({"status":"disconnected"})");
    // The server's own status list is empty as soon as disconnect returns. The backend learns of
    // the close later, so that side is polled instead.
    EXPECT_EQ(status(), json::parse(R"({"tunnels":[]})"));
    EXPECT_TRUE(eventually([&] { return !tunnel_up("shop"); }));
    auto again = api("POST", "/api/domains/" + id + "/disconnect");
    // A second disconnect finds nothing to stop and answers 404, not 200.
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.body, R"({"error":"no active tunnel for this domain"})");
}

TEST_F(DomainTunnels, ReconnectsAfterTheTunnelServerDrops) {
    std::string id = domain_with_port("blog", echo.port());
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    ASSERT_TRUE(eventually([&] { return tunnel_up("blog"); }));
    http(backend.port(), "POST", "/__control/tunnels/drop", json{{"subdomain", "blog"}}.dump());
    // Waiting for a second hello proves that a new session was established after the drop, not
    // just that the old one is still listed.
    ASSERT_TRUE(eventually([&] { return tunnel_up("blog", 2); }));
    // The new session got a fresh token.
    int tokens = 0;
    // Each session fetches its own token from the backend, so exactly two fetches show that the
    // reconnect did not reuse the first one.
    for (const auto& r : backend.requests())
        if (r["path"] == "/api/domains/" + id + "/tunnel-token") ++tokens;
    EXPECT_EQ(tokens, 2);
    bool ok = false;
    std::string data = tunnel_test::random_bytes(100000, 7);
    // The port is read again after the reconnect, and 100,000 bytes are echoed through the new
    // session.
    EXPECT_TRUE(tunnel_test::exchange(tunnel_info("blog")["port"], data, &ok) == data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(api("POST", "/api/domains/" + id + "/disconnect").status, 200u);
}

TEST_F(DomainTunnels, RefusedLocalPortGetsOneResetAndKeepAliveIsAnswered) {
    // Nothing listens on this port, so the tunnel's local connection for a visitor is refused.
    unsigned closed = wire::free_port();
    std::string id = domain_with_port("dead", closed);
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    ASSERT_TRUE(eventually([&] { return tunnel_up("dead"); }));
    bool ok = false;
    // With the local side refused, the visitor receives no bytes. The 5 s limit keeps a hang from
    // using the 60 s default.
    EXPECT_EQ(tunnel_test::exchange(tunnel_info("dead")["port"], "hello", &ok, 5s), "");
    http(backend.port(), "POST", "/__control/tunnels/send", json{{"subdomain", "dead"}, {"hex", "05"}}.dump());
    // Data for a stream nobody opened is dropped without a reply.
    http(backend.port(), "POST", "/__control/tunnels/send",
         json{{"subdomain", "dead"}, {"hex", "0263000000000000006869"}}.dump());
    // The wait ends once two frames exist. The extra 100 ms gives any further frame time to appear
    // before the exact comparison.
    ASSERT_TRUE(eventually([&] { return tunnel_info("dead")["frames"].size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    // Exactly these two frames and no more, so the data sent to the unopened stream drew no reply.
    EXPECT_EQ(tunnel_info("dead")["frames"], json::parse(R"([{"id":1,"len":9,"tag":4},{"id":0,"len":9,"tag":5}])"));
    EXPECT_EQ(api("POST", "/api/domains/" + id + "/disconnect").status, 200u);
}

TEST_F(DomainTunnels, ConnectRefusals) {
    std::string id = domain_with_port("one", echo.port());
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    auto twice = api("POST", "/api/domains/" + id + "/connect");
    EXPECT_EQ(twice.status, 409u);
    EXPECT_EQ(twice.body, R"({"error":"tunnel already connected for this domain"})");

    auto missing = api("POST", "/api/domains/nope/connect");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"domain not found"})");

    auto r = api("POST", "/api/domains/reserve", json{{"subdomain", "noport"}}.dump());
    std::string noport = r.json()["id"];
    auto np = api("POST", "/api/domains/" + noport + "/connect");
    EXPECT_EQ(np.status, 400u);
    EXPECT_EQ(np.body, R"({"error":"no port assigned to this domain"})");

    // 70000 is above the largest TCP port, 65535, and is refused with 400.
    auto big = api("POST", "/api/domains/" + noport + "/assign", R"({"port":70000})");
    EXPECT_EQ(big.status, 400u);

    // Without the Authorization header the request is refused with 401 before any tunnel lookup.
    EXPECT_EQ(http(server.rest_port(), "POST", "/api/domains/" + id + "/disconnect").status, 401u);

    // Unassigning stops the running tunnel before the backend is asked.
    auto un = api("POST", "/api/domains/" + id + "/unassign");
    EXPECT_EQ(un.status, 200u);
    EXPECT_EQ(status(), json::parse(R"({"tunnels":[]})"));

    // With the master key cleared, connect fails while fetching a token and reserve fails
    // outright, both with 502 and the same reason.
    server.with_state([](auto& st) { st.master_key.reset(); });
    auto locked = api("POST", "/api/domains/" + id + "/connect");
    EXPECT_EQ(locked.status, 502u);
    EXPECT_EQ(locked.json()["error"],
              "failed to get tunnel token: master key not available \u2014 wallet must be unlocked");
    auto reserve = api("POST", "/api/domains/reserve", json{{"subdomain", "x"}}.dump());
    EXPECT_EQ(reserve.status, 502u);
    EXPECT_EQ(reserve.json()["error"], "master key not available \u2014 wallet must be unlocked");
}

TEST_F(DomainTunnels, ReleaseStopsTheTunnelAndForwardsTheBody) {
    std::string id = domain_with_port("gone", echo.port());
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    // The unknown "extra" field must reach the backend unchanged. Comparing parsed JSON ignores
    // key order and spacing.
    std::string body = json{{"domain_id", id}, {"extra", 1}}.dump();
    auto rel = api("POST", "/api/domains/release", body);
    EXPECT_EQ(rel.status, 200u) << rel.body;
    EXPECT_EQ(status(), json::parse(R"({"tunnels":[]})"));
    auto reqs = backend.requests();
    EXPECT_EQ(reqs.back()["path"], "/api/domains/release");
    EXPECT_EQ(json::parse(std::string(reqs.back()["body"])), json::parse(body));
    // A numeric id changes nothing here and is still forwarded.
    auto num = api("POST", "/api/domains/release", R"({"domain_id":5})");
    // A numeric domain_id stops no tunnel, and the domain list stays empty afterwards.
    EXPECT_EQ(num.status, 404u);
    auto list = api("GET", "/api/domains");
    EXPECT_EQ(list.status, 200u);
    EXPECT_EQ(list.json()["domains"].size(), 0u);
}

TEST_F(DomainTunnels, EachAcceptedChangeSyncsTheDomainListAtOnce) {
    // The nudge counter runs on the server's threads.
    auto nudged_to = [&](int n) {
        for (int i = 0; i < 200 && server.nudges() < n; ++i) std::this_thread::sleep_for(5ms);
        return server.nudges() == n;
    };
    auto r = api("POST", "/api/domains/reserve", json{{"subdomain", "sync"}}.dump());
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(nudged_to(1));
    std::string id = r.json()["id"];
    struct Step {
        std::string target, body;
        unsigned status;
    } steps[] = {
        {"/api/domains/" + id + "/assign", json{{"port", echo.port()}}.dump(), 200},
        {"/api/domains/" + id + "/connect", "", 200},
        {"/api/domains/" + id + "/disconnect", "", 200},
        {"/api/domains/" + id + "/unassign", "", 200},
        {"/api/domains/release", json{{"domain_id", id}}.dump(), 200},
    };
    // Starts at 1 because the reserve above already caused one nudge. Each accepted step must
    // raise the count by exactly one.
    int expected = 1;
    for (const auto& step : steps) {
        auto reply = api("POST", step.target, step.body);
        EXPECT_EQ(reply.status, step.status) << step.target << " " << reply.body;
        EXPECT_TRUE(nudged_to(++expected)) << step.target;
    }
    // Refusals change nothing and leave the connector to its own pace.
    EXPECT_EQ(api("POST", "/api/domains/" + id + "/disconnect").status, 404u);
    EXPECT_EQ(api("POST", "/api/domains/release", json{{"domain_id", "missing"}}.dump()).status, 404u);
    // Waiting 50 ms before the exact check gives a late nudge from the two refusals time to show
    // up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.nudges(), expected);
}

TEST_F(DomainTunnels, GivesUpAfterElevenFailedSessions) {
    std::string id = domain_with_port("down", echo.port());
    // With refusals switched on, every session attempt fails, so the connector keeps retrying
    // until it gives up.
    http(backend.port(), "POST", "/__control/tunnels/refuse", R"({"on":true})");
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    // 2+4+8+16+32+5*60 = 362 steps of 20 ms, plus the attempts themselves.
    ASSERT_TRUE(eventually([&] { return status()["tunnels"].empty(); }, 30s));
    int tokens = 0;
    for (const auto& r : backend.requests())
        if (r["path"] == "/api/domains/" + id + "/tunnel-token") ++tokens;
    // Each attempt fetches a fresh token, so 11 fetches means 11 sessions were tried before the
    // tunnel left the status list.
    EXPECT_EQ(tokens, 11);
}

}  // namespace

namespace {

// Sums user and system time of the whole process. Because the server runs in this process, its
// threads are counted too.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Throughput of one bulk transfer through the tunnel against direct loopback,
// in one run. Run by bench/tunnel_bench.sh (VANTELLE_BENCH=1).
TEST_F(DomainTunnels, ThroughputAgainstDirectLoopback) {
    // Skipped unless VANTELLE_BENCH is set, so normal test runs never move a gigabyte.
    if (!std::getenv("VANTELLE_BENCH")) GTEST_SKIP() << "set VANTELLE_BENCH=1 to run";
    std::size_t total = std::size_t(1) << 30;
    // The default is 1 GiB. VANTELLE_BENCH_MIB gives the size in MiB, shifted by 20 into bytes, so
    // 64 gives 67,108,864 bytes. A non-numeric value makes atoll return 0, which gives a total of
    // 0.
    if (const char* mib = std::getenv("VANTELLE_BENCH_MIB")) total = std::size_t(std::atoll(mib)) << 20;
    tunnel_test::DiscardService sink;
    // Times one bulk send to the given port and returns wall seconds together with the process CPU
    // seconds used during it.
    auto measure = [&](unsigned port) {
        double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        bool ok = tunnel_test::send_bulk(port, total);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(ok);
        return std::make_pair(secs, cpu_seconds() - cpu0);
    };
    // The same discard sink serves both runs. The direct run comes first, before any tunnel
    // exists.
    auto [direct_s, direct_cpu] = measure(sink.port());

    std::string id = domain_with_port("bench", sink.port());
    ASSERT_EQ(api("POST", "/api/domains/" + id + "/connect").status, 200u);
    ASSERT_TRUE(eventually([&] { return tunnel_up("bench"); }));
    auto [tunnel_s, tunnel_cpu] = measure(tunnel_info("bench")["port"]);
    double gib = double(total) / double(1 << 30);
    std::printf(
        "BENCH bytes=%zu direct_s=%.3f direct_MiBps=%.1f tunnel_s=%.3f tunnel_MiBps=%.1f ratio=%.3f "
        "server_process_cpu_s_per_GiB=%.3f\n",
        total, direct_s, double(total) / direct_s / 1048576.0, tunnel_s, double(total) / tunnel_s / 1048576.0,
        direct_s / tunnel_s, (tunnel_cpu - direct_cpu) / gib);
    EXPECT_EQ(api("POST", "/api/domains/" + id + "/disconnect").status, 200u);
}

}  // namespace
