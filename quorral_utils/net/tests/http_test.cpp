/*
 * Tests the JSON HttpClient and the lower-level http::request against a Node child process started
 * for each test with the route table kRoutes. The routes echo the request, return fixed JSON or a
 * status, or hang before the headers or during the body; unlisted paths get 404 "no route".
 * run_sync blocks on each coroutine. HttpsTest builds two CAs and a server certificate for
 * localhost with openssl in a temporary directory. It points SSL_CERT_FILE at the CA a test trusts
 * and restores the variable afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <limits>

#include "quorral_utils/net/http.hpp"
#include "support/peer.hpp"

namespace http = quorral_utils::http;
namespace json = quorral_utils::json;
using test_support::PeerProcess;
using test_support::run_sync;
using test_support::TempDir;

namespace {

// Matches the echo route's reply. The path keeps the query, and the tests read headers by
// lower-case names.
struct Echo {
    std::string method;
    std::string path;
    nlohmann::json headers;
    std::string body;
};
QU_JSON_RECORD(Echo, field("method", &Echo::method), field("path", &Echo::path), field("headers", &Echo::headers),
               field("body", &Echo::body))

struct Ping {
    std::string name;
    std::uint64_t n = 0;
};
// post sends this record. The echo test expects it as compact JSON with keys in field order:
// {"name":"hello","n":7}.
QU_JSON_RECORD(Ping, field("name", &Ping::name), field("n", &Ping::n))

struct Pong {
    // The /wrong-type route returns "yes" for ok, which makes decoding fail.
    bool ok = false;
};
QU_JSON_RECORD(Pong, field("ok", &Pong::ok))

const char* kRoutes = R"({
  "/echo": {"echo": true},
  "/pong": {"json": {"ok": true}},
  "/fail": {"status": 500, "body": "boom"},
  "/teapot": {"status": 418, "body": "short and stout"},
  "/odd": {"status": 599, "body": "x"},
  "/not-json": {"body": "<html>hi</html>"},
  "/wrong-type": {"json": {"ok": "yes"}},
  "/hang-head": {"hang": "head"},
  "/hang-body": {"json": {"ok": true}, "hang": "body"},
  "/fail-hang-body": {"status": 500, "body": "partial", "hang": "body"},
  "/empty": {"status": 204}
})";

// Extra arguments, such as the TLS flags, go before the route JSON, which is always the last
// argument.
PeerProcess start_server(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"node", test_support::testing_dir() + "/http/scripted_server.js"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(kRoutes);
    return PeerProcess(argv);
}

// Always sends Ping{"hello", 7} and blocks until the request finishes.
template <class Resp>
http::Result<Resp> post(const http::HttpClient& c, const std::string& path) {
    return run_sync(c.post<Resp>(path, Ping{"hello", 7}));
}

std::string msg(const http::KrelError& e) { return std::string(e.message_or_placeholder()); }

}  // namespace

TEST(HttpClientTest, BaseUrlLosesTrailingSlashesAndJoinsPathsVerbatim) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"http://node.test/", "/rpc", "http://node.test/rpc"},
        {"http://node.test///", "/rpc", "http://node.test/rpc"},
        {"http://node.test", "rpc", "http://node.testrpc"},
        {"http://node.test/api/", "", "http://node.test/api"},
        {"///", "/x", "/x"},
    };
    for (const auto& c : cases) {
        auto client = http::HttpClient::create(c.base);
        EXPECT_EQ(client.url(c.path), c.url) << c.base << " + " << c.path;
    }
    EXPECT_EQ(http::HttpClient::create("///").base_url(), "");
    EXPECT_EQ(http::HttpClient::with_timeout("http://a/", 5).base_url(), "http://a");
}

// The key is sent as "Authorization: Bearer <key>" only when it is a valid header value. Tab and
// UTF-8 bytes pass; CR, LF, DEL and NUL drop the header, leaving only Content-Type. The NUL case
// passes length 5 so the byte after NUL is kept.
TEST(HttpClientTest, HeadersCarryTheKeyOnlyWhenItIsAValidHeaderValue) {
    auto plain = http::HttpClient::create("http://a");
    EXPECT_FALSE(plain.key());
    EXPECT_EQ(plain.headers(), (http::HeaderList{{"Content-Type", "application/json"}}));

    struct Case {
        std::string key;
        bool sent;
    } cases[] = {
        {"abc123", true},
        {"with\ttab", true},
        {"caf\xC3\xA9", true},
        {"line\nbreak", false},
        {"cr\rhere", false},
        {"del\x7f", false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases) {
        auto h = plain.with_key(c.key).headers();
        // ASSERT stops before h[1] is read when the header count is wrong.
        ASSERT_EQ(h.size(), c.sent ? 2u : 1u) << c.key;
        if (c.sent) {
            EXPECT_EQ(h[1], (http::Header{"Authorization", "Bearer " + c.key}));
        }
    }
}

TEST(HttpClientTest, StatusTextUsesTheStandardPhraseOrMarksUnknownCodes) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

// The base's trailing slash and the path's leading slash still join to "/echo". The Host header
// shows that server.url() uses 127.0.0.1.
TEST(HttpClientTest, PostSendsCompactJsonWithHeadersAndReadsTheAnswer) {
    auto server = start_server();
    auto client = http::HttpClient::create(server.url() + "/").with_key("k-1");
    auto echo = post<Echo>(client, "/echo");
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->method, "POST");
    EXPECT_EQ(echo->path, "/echo");
    EXPECT_EQ(echo->body, R"({"name":"hello","n":7})");
    EXPECT_EQ(echo->headers["content-type"], "application/json");
    EXPECT_EQ(echo->headers["authorization"], "Bearer k-1");
    EXPECT_EQ(echo->headers["host"], "127.0.0.1:" + std::to_string(server.port()));

    auto pong = post<Pong>(client, "/pong");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(pong->ok);
}

// The 1-second timeout keeps the /fail-hang-body case short. Status failures carry a location in
// http.cpp and the General code.
TEST(HttpClientTest, NonSuccessStatusesCarryStatusAndBodyWithLocation) {
    auto server = start_server();
    auto client = http::HttpClient::with_timeout(server.url(), 1);
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/fail", "POST /fail returned 500 Internal Server Error: boom"},
        {"/teapot", "POST /teapot returned 418 I'm a teapot: short and stout"},
        {"/odd", "POST /odd returned 599 <unknown status code>: x"},
        {"/nowhere", "POST /nowhere returned 404 Not Found: no route"},
        // The body never completes: it counts as unreadable and is left empty.
        {"/fail-hang-body", "POST /fail-hang-body returned 500 Internal Server Error: "},
    };
    for (const auto& c : cases) {
        auto r = post<Pong>(client, c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(msg(r.error()), c.message);
        EXPECT_TRUE(r.error().file && r.error().file->ends_with("http.cpp")) << c.path;
        EXPECT_EQ(r.error().code, quorral_utils::error::KrelErrorCode::General);
    }
}

// Decode failures join the context and the cause with " || " and carry no file. /empty answers 204
// with no body, which also fails to parse.
TEST(HttpClientTest, UnparsableSuccessAnswersAreDecodeErrorsWithoutLocation) {
    auto server = start_server();
    auto client = http::HttpClient::create(server.url());
    auto html = post<Pong>(client, "/not-json");
    ASSERT_FALSE(html);
    EXPECT_EQ(
        msg(html.error()),
        "could not parse POST /not-json response || error decoding response body: expected value at line 1 column 1");
    EXPECT_FALSE(html.error().file);

    auto typed = post<Pong>(client, "/wrong-type");
    ASSERT_FALSE(typed);
    EXPECT_TRUE(msg(typed.error())
                    .starts_with("could not parse POST /wrong-type response || error decoding response body: invalid "
                                 "type: string \"yes\""))
        << typed.error();

    auto empty = post<Pong>(client, "/empty");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(msg(empty.error()).starts_with("could not parse POST /empty response || ")) << empty.error();
}

// Each hanging request waits out its 1-second timeout, so at least 1.9 s shows that both waited,
// and under 6 s shows that neither hung. A head timeout is a send failure; a body timeout is a
// read error reported as a parse failure.
TEST(HttpClientTest, TimeOutBeforeTheStatusAndDuringTheBody) {
    auto server = start_server();
    auto client = http::HttpClient::with_timeout(server.url(), 1);
    auto started = std::chrono::steady_clock::now();
    auto head = post<Pong>(client, "/hang-head");
    ASSERT_FALSE(head);
    EXPECT_EQ(msg(head.error()), "POST /hang-head failed || error sending request for url (" + server.url() +
                                     "/hang-head): operation timed out");
    EXPECT_FALSE(head.error().file);

    auto body = post<Pong>(client, "/hang-body");
    ASSERT_FALSE(body);
    EXPECT_EQ(msg(body.error()),
              "could not parse POST /hang-body response || error reading response body: operation timed out");
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

// uint64 max seconds cannot be represented as a timeout, so none is kept and requests still
// succeed.
TEST(HttpClientTest, UnrepresentableTimeOutFallsBackToNone) {
    auto server = start_server();
    auto client = http::HttpClient::with_timeout(server.url(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(client.timeout());
    auto pong = post<Pong>(client, "/pong");
    ASSERT_TRUE(pong) << pong.error();
}

// The server is destroyed at the end of the inner block, so its port is free and nothing listens
// there. An empty path gives "POST  failed" with two spaces.
TEST(HttpClientTest, ConnectionRefusedIsASendFailure) {
    // Take a free port, then close it again so nothing listens there.
    unsigned port;
    {
        auto server = start_server();
        port = server.port();
    }
    auto client = http::HttpClient::with_timeout("http://127.0.0.1:" + std::to_string(port), 5);
    auto r = post<Pong>(client, "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("POST  failed || error sending request for url (http://127.0.0.1:"))
        << r.error();
    EXPECT_TRUE(msg(r.error()).ends_with("Connection refused")) << r.error();
}

// Eight posts share one client on one io_context. done needs no lock because only this thread runs
// ctx, and run() returns once all eight handlers have run.
TEST(HttpClientTest, ConcurrentPostsOnOneClient) {
    auto server = start_server();
    auto client = http::HttpClient::with_timeout(server.url(), 10);
    boost::asio::io_context ctx;
    int done = 0;
    for (int i = 0; i < 8; ++i)
        boost::asio::co_spawn(ctx, client.post<Pong>("/pong", Ping{"p", static_cast<std::uint64_t>(i)}),
                              [&](std::exception_ptr ep, http::Result<Pong> r) {
                                  EXPECT_FALSE(ep);
                                  EXPECT_TRUE(r && r->ok);
                                  ++done;
                              });
    ctx.run();
    EXPECT_EQ(done, 8);
}

// Header lookup ignores case ("CONTENT-TYPE"), and body_error stays empty when the whole body was
// read. The same req is then reused with an ftp URL, which fails while the request is built.
TEST(HttpRequestTest, GetWithHeadersReturnsStatusHeadersAndBody) {
    auto server = start_server();
    http::Request req;
    req.url = server.url() + "/echo?x=1";
    req.headers = {{"Authorization", "Bearer t"}, {"X-Trace", "abc"}};
    req.timeout = std::chrono::seconds(5);
    auto res = run_sync(http::request(req));
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200u);
    EXPECT_EQ(res->reason, "OK");
    EXPECT_EQ(res->header("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(res->body_error);
    auto echo = json::from_str<Echo>(res->body);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->method, "GET");
    EXPECT_EQ(echo->path, "/echo?x=1");
    EXPECT_EQ(echo->headers["x-trace"], "abc");
    EXPECT_EQ(echo->body, "");

    req.url = "ftp://127.0.0.1/";
    auto bad = run_sync(http::request(req));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(msg(bad.error()).starts_with("builder error")) << bad.error();
}

// TLS against a certificate authority made for the test.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = dir_.path();
        auto ca = [&](const std::string& name) {
            return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " + d + "/" +
                   name + ".key -out " + d + "/" + name + ".pem -subj '/CN=" + name +
                   "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
        };
        std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
        std::string cmd = "(" + ca("testca") + " && " + ca("otherca") +
                          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
                          "/srv.key -out " + d + "/srv.csr -subj /CN=localhost && openssl x509 -req -in " + d +
                          "/srv.csr -CA " + d + "/testca.pem -CAkey " + d +
                          "/testca.key -CAcreateserial -days 2 -out " + d + "/srv.pem -extfile " + d +
                          "/ext.cnf) >/dev/null 2>&1";
        // A fatal failure in SetUp stops the test body from running.
        ASSERT_TRUE(test_support::run_shell(cmd)) << "openssl failed";
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    }
    // Restores or removes SSL_CERT_FILE so later tests see the original trust store.
    void TearDown() override {
        if (saved_)
            ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    // Each test calls this before creating its client.
    void trust(const std::string& ca) { ::setenv("SSL_CERT_FILE", dir_.file(ca + ".pem").c_str(), 1); }
    PeerProcess start() { return start_server({"--tls", dir_.file("srv.pem"), dir_.file("srv.key")}); }

    TempDir dir_;
    std::optional<std::string> saved_;
};

// A client that trusts testca and connects by the name localhost gets both a success and an
// ordinary status failure over TLS.
TEST_F(HttpsTest, VerifiedPeerAndHostNameSucceed) {
    auto server = start();
    trust("testca");
    auto client = http::HttpClient::with_timeout(server.url("https", "localhost"), 5);
    auto echo = post<Echo>(client, "/echo");
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->body, R"({"name":"hello","n":7})");
    auto fail = post<Pong>(client, "/fail");
    ASSERT_FALSE(fail);
    EXPECT_EQ(msg(fail.error()), "POST /fail returned 500 Internal Server Error: boom");
}

// With verification by address, the error names both the failed verification and the address
// mismatch.
TEST_F(HttpsTest, WrongHostNameFails) {
    auto server = start();
    trust("testca");
    // The certificate names localhost only, not the address.
    auto client = http::HttpClient::with_timeout(server.url("https", "127.0.0.1"), 5);
    auto r = post<Echo>(client, "/echo");
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("POST /echo failed || error sending request for url (https://127.0.0.1:"))
        << r.error();
    EXPECT_NE(msg(r.error()).find("certificate verify failed"), std::string::npos) << r.error();
    EXPECT_NE(msg(r.error()).find("IP address mismatch"), std::string::npos) << r.error();
}

// A chain signed by testca fails when only otherca is trusted.
TEST_F(HttpsTest, UnknownCertificateAuthorityFails) {
    auto server = start();
    trust("otherca");
    auto client = http::HttpClient::with_timeout(server.url("https", "localhost"), 5);
    auto r = post<Echo>(client, "/echo");
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("POST /echo failed || ")) << r.error();
    EXPECT_NE(msg(r.error()).find("certificate verify failed"), std::string::npos) << r.error();
}
