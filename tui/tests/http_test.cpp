// The REST helpers against a scripted HTTP peer: outcomes and error texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "harness.hpp"
#include "net/http.hpp"

using namespace vantelle;
namespace qh = quorral_utils::http;

namespace {

// Drives one coroutine to completion on a private io_context. run() returns only when the context
// has no work left, and get() hands back the coroutine's value or rethrows what it threw, so each
// call behaves as one blocking request.
template <class T>
T run(boost::asio::awaitable<T> aw) {
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future);
    ctx.run();
    return fut.get();
}

// A scripted peer on the client's REST port for the length of a test.
class Scripted {
public:
    // The peer is constructed before the variable is set, so every helper sees the port of a
    // server that is already listening. The destructor body runs before the member peer is
    // destroyed, so the variable is gone before the peer stops.
    explicit Scripted(const std::string& routes) : peer_({"http/scripted_server.js", routes}) {
        ::setenv("VANTELLE_REST_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    ~Scripted() { ::unsetenv("VANTELLE_REST_PORT"); }

private:
    tui_harness::NodePeer peer_;
};

// Builds a reply that holds only a status and a body and leaves body_error unset, which is the
// common shape of the extract_error cases below.
qh::Response reply(unsigned status, std::string body) {
    qh::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

// The cases pin the wording rules. An empty body gives "HTTP <code> <reason>"; any other body
// gives "<code> <reason> - <body>" with the body kept as is, so a one-space body yields two spaces
// in the 401 case. A JSON body whose "error" is a string yields that string alone, while a
// non-string "error" falls back to the plain form. Code 599 has no reason phrase. A set body_error
// drops the "partial" body and uses the empty-body form, and an invalid byte in the body comes out
// replaced.
TEST(ExtractErrorTest, WordsEveryKindOfFailedReply) {
    struct Case {
        qh::Response r;
        const char* expected;
    };
    qh::Response unreadable = reply(502, "partial");
    unreadable.body_error = quorral_utils::error::KrelError::from_message("error reading response body");
    const std::vector<Case> cases = {
        {reply(404, ""), "HTTP 404 Not Found"},
        {reply(500, "oops"), "500 Internal Server Error - oops"},
        {reply(400, R"({"error":"Invalid passphrase"})"), "Invalid passphrase"},
        {reply(400, R"({"error":5})"), R"(400 Bad Request - {"error":5})"},
        {reply(401, " "), "401 Unauthorized -  "},
        {reply(599, ""), "HTTP 599 <unknown status code>"},
        {unreadable, "HTTP 502 Bad Gateway"},
        {reply(500, "bad \xff byte"), "500 Internal Server Error - bad \xEF\xBF\xBD byte"},
    };
    // EXPECT_EQ keeps going after a mismatch, so one run reports every failing case rather than
    // only the first.
    for (const auto& c : cases) EXPECT_EQ(http::extract_error(c.r), c.expected);
}

// A 2xx with an empty body satisfies the helpers that ignore the body, but api_get needs JSON and
// reports "Invalid response: ". Status 299 still counts as success and 300 already counts as
// failure, and a body that is not JSON fails api_post.
TEST(HttpRequestTest, StatusRangeAndBodies) {
    Scripted peer(R"({
      "/empty": {"status": 200, "body": ""},
      "/j299": {"status": 299, "json": {"a": 1}},
      "/r300": {"status": 300, "body": ""},
      "/text": {"status": 200, "body": "not json"}
    })");
    EXPECT_TRUE(run(http::api_post_empty_ok(std::nullopt, "/empty", 5)));
    EXPECT_TRUE(run(http::api_delete_ok(std::nullopt, "/empty", 5)));
    auto empty_get = run(http::api_get(std::nullopt, "/empty", 5));
    ASSERT_FALSE(empty_get);
    EXPECT_TRUE(empty_get.error().starts_with("Invalid response: ")) << empty_get.error();
    auto ok299 = run(http::api_get(std::nullopt, "/j299", 5));
    ASSERT_TRUE(ok299);
    EXPECT_EQ((*ok299)["a"], 1);
    auto r300 = run(http::api_post_ok(std::nullopt, "/r300", nlohmann::json::object(), 5));
    ASSERT_FALSE(r300);
    EXPECT_EQ(r300.error(), "HTTP 300 Multiple Choices");
    EXPECT_FALSE(run(http::api_post(std::nullopt, "/text", nlohmann::json::object(), 5)));
}

// The echo route answers with the request headers it received, so the test reads back exactly what
// the client sent. A token holding a newline is refused with "Invalid token header: ".
TEST(HttpRequestTest, TokenGoesInTheAuthorizationHeaderOnlyWhenHeld) {
    Scripted peer(R"({"/echo": {"echo": true}})");
    auto with = run(http::api_get(std::string("tok-1"), "/echo", 5));
    ASSERT_TRUE(with);
    EXPECT_EQ((*with)["headers"]["authorization"], "Bearer tok-1");
    auto without = run(http::api_get(std::nullopt, "/echo", 5));
    ASSERT_TRUE(without);
    EXPECT_FALSE((*without)["headers"].contains("authorization"));
    auto bad = run(http::api_get(std::string("tok\n2"), "/echo", 5));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid token header: ")) << bad.error();
}

// free_port gives a port with nothing listening on it, so the connection itself fails and the text
// starts "Server unreachable: ". check_wallets_exist then yields a falsy result for the same
// failure.
TEST(HttpRequestTest, NothingListeningIsServerUnreachable) {
    ::setenv("VANTELLE_REST_PORT", std::to_string(tui_harness::free_port()).c_str(), 1);
    auto r = run(http::api_get(std::nullopt, "/api/wallet/exists", 5));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Server unreachable: ")) << r.error();
    auto c = run(http::check_wallets_exist());
    EXPECT_FALSE(c);
}

// A route given a list answers with its entries in order, one for each request, so repeated calls
// to one helper step through the script.
TEST(HttpRequestTest, FixedRouteReplies) {
    Scripted peer(R"({
      "/api/wallet/exists": [{"status": 200, "json": {}}, {"status": 200, "json": {"has_wallets": "true"}},
                             {"status": 200, "json": {"has_wallets": true}}],
      "/api/wallet/init-seed": [{"status": 200, "json": {}},
                                {"status": 200, "json": {"mnemonic": "a b c", "address": "0x1", "admin_token": "t"}}],
      "/api/native/webauth/restore": [{"status": 404, "body": ""}, {"status": 200, "json": {"address": "0x2"}},
                                      {"status": 500, "body": "down"},
                                      {"status": 200, "json": {"address": "0x2", "admin_token": "t2"}}],
      "/api/wallet/unlock": [{"status": 200, "json": {}}, {"status": 401, "json": {"error": "Invalid passphrase"}}]
    })");
    // An empty object and the string "true" both read as no wallets; only the JSON boolean true
    // counts as having wallets.
    EXPECT_EQ(run(http::check_wallets_exist()), false);
    EXPECT_EQ(run(http::check_wallets_exist()), false);
    EXPECT_EQ(run(http::check_wallets_exist()), true);

    // A reply without a seed phrase or token is no success.
    EXPECT_FALSE(run(http::try_init_seed("pw", false)));
    auto seed = run(http::try_init_seed("pw", true));
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->mnemonic, "a b c");
    EXPECT_EQ(seed->admin_token, "t");

    // A 404 is a success that holds no session, while a 2xx reply without a token is an error. A
    // 500 carries the extract_error text, and only the fourth reply yields a session with its
    // token.
    auto none = run(http::try_restore_external_session());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(run(http::try_restore_external_session()));  // 2xx without a token
    auto down = run(http::try_restore_external_session());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "500 Internal Server Error - down");
    auto restored = run(http::try_restore_external_session());
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->admin_token, "t2");

    // A 200 without a token fails just as the 401 does; the 401's JSON "error" string becomes the
    // whole message.
    EXPECT_FALSE(run(http::try_unlock("pw")));
    auto refused = run(http::try_unlock("pw"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid passphrase");
}

// The first nonce contains path steps and is refused before any status or complete request is
// built from it. The status reply "yes" reads as false; only the boolean true reads as true.
TEST(HttpRequestTest, WebauthNonceIsCheckedBeforeItReachesAPath) {
    Scripted peer(R"({
      "/api/native/webauth/challenge": [{"status": 200, "json": {"nonce": "../../api/shutdown", "url": "u"}},
                                        {"status": 200, "json": {"nonce": "n-1", "url": "https://x"}}],
      "/api/native/webauth/n-1/status": [{"status": 200, "json": {"authenticated": "yes"}},
                                         {"status": 200, "json": {"authenticated": true}}],
      "/api/native/webauth/n-1/complete": {"status": 200, "json": {"address": "0xa", "admin_token": "tk"}}
    })");
    EXPECT_FALSE(run(http::try_webauth_challenge()));
    auto c = run(http::try_webauth_challenge());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->nonce, "n-1");
    EXPECT_EQ(run(http::try_webauth_status("n-1")), false);
    EXPECT_EQ(run(http::try_webauth_status("n-1")), true);
    auto done = run(http::try_webauth_complete("n-1"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->admin_token, "tk");
}
