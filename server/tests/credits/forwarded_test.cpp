// The forwarding routes (API keys, models, metrics, news, personas, credits)
// served by the in-process listeners against the stand-in backend.
#include <gtest/gtest.h>

#include "credits/forwarded.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"
#include "support/wire.hpp"

using nlohmann::json;
using namespace vantelle_server;

namespace {

// hold_key writes this key into both the backend's config and the server's AppState, so forwarded
// calls carry "Bearer " followed by this value.
const char* kKey = "mk_forwarding_test";
// This is the exact error body the server relays when it holds no master key. It is compared
// whole, not by prefix.
const std::string kMissingKey = "master key not available \xe2\x80\x94 wallet must be unlocked";

// Members initialize in declaration order. The backend starts first, and its URL with a trailing
// slash is exported before LocalServer is built. Only then is an admin token minted on that
// server.
class ForwardedTest : public ::testing::Test {
protected:
    test_support::BackendStandIn backend;
    test_support::ScopedEnv url{"VANTELLE_BACKEND_URL", backend.url() + "/"};
    test_support::LocalServer server;
    std::string token = server.add_token();

    // Gives both sides the same master key: the backend is told to accept it and the server's
    // state holds it. This lets key-checked routes get past their key check.
    void hold_key() {
        test_support::http(backend.port(), "POST", "/__control/config", json{{"master_key", kKey}}.dump());
        server.with_state([](state::AppState& s) { s.master_key = kKey; });
    }
    wire::Reply call(const std::string& method, const std::string& target, const std::string& body = "",
                     bool with_token = true, const std::string& type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers;
        // With with_token false the call has no Authorization header. Content-Type is added only
        // when the body is non-empty.
        if (with_token) headers.push_back(wire::bearer(token));
        if (!body.empty()) headers.push_back({"Content-Type", type});
        return wire::request(server.rest_port(), method, target, headers, body);
    }
    // Requests the backend saw on `path` (control and health excluded).
    std::vector<json> seen(const std::string& path) {
        // Matches the backend's recorded requests on the exact path. The query is kept in its own
        // field, so a client's "?limit=5" does not change the match.
        std::vector<json> out;
        for (auto& r : backend.requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }
};

}  // namespace

// Each case maps a raw path segment to its re-encoded form. Percent text is decoded once and
// encoded again, so "/", "?" and "#" cannot split the segment. A segment that decodes to "." or
// ".." gives nullopt.
TEST(ForwardingPieces, IdSegmentStaysOneSegment) {
    struct Case {
        std::string raw;
        std::optional<std::string> out;
    } cases[] = {
        {"abc", "abc"},
        {"a%2Fb", "a%2Fb"},          // decoded once, encoded again
        {"a%3Fb%23c", "a%3Fb%23c"},  // no query, no fragment
        {"k%20ey", "k%20ey"},
        {"50%", "50%25"},    // not valid percent text: taken as it stands
        {"%252F", "%252F"},  // decoded once only
        {".", std::nullopt},
        {"..", std::nullopt},
        {"%2E%2e", std::nullopt},
        {"...", "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(forwarding::id_segment(c.raw), c.out) << c.raw;
}

// UTF-8 is assumed unless the content type names another charset; the quoted ISO-8859-1 case turns
// byte e9 into a two-byte sequence. Invalid bytes, a truncated sequence and each byte of an
// encoded surrogate each become one replacement character.
TEST(ForwardingPieces, BodiesDecodeByDeclaredCharset) {
    using forwarding::body_as_utf8;
    EXPECT_EQ(body_as_utf8("caf\xc3\xa9", std::nullopt), "caf\xc3\xa9");
    EXPECT_EQ(body_as_utf8("a\xff"
                           "b",
                           std::string_view("application/json")),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(body_as_utf8("\xe2\x82", std::string_view("text/plain; charset=utf-8")), "\xef\xbf\xbd");
    EXPECT_EQ(body_as_utf8("\xed\xa0\x80", std::nullopt), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
    EXPECT_EQ(body_as_utf8("caf\xe9", std::string_view("text/plain; charset=\"ISO-8859-1\"")), "caf\xc3\xa9");
    EXPECT_EQ(body_as_utf8("", std::nullopt), "");
}

// Every listed route needs the admin token. Each is called without one and must get 401, while the
// backend sees no request and the server makes no nudge. The ".." id shows that the token check
// comes before the segment check.
TEST_F(ForwardedTest, TokenRoutesRefuseWithoutTokenAndSendNothing) {
    hold_key();
    const std::pair<const char*, const char*> routes[] = {
        {"POST", "/api/keys/generate"},
        {"GET", "/api/keys"},
        {"DELETE", "/api/keys/abc"},
        {"GET", "/api/models"},
        {"GET", "/api/feeds/news"},
        {"GET", "/api/feeds/news/categories"},
        {"GET", "/api/feeds/news/status"},
        {"GET", "/api/feeds/news/a1"},
        {"POST", "/api/feeds/news/subscribe"},
        {"POST", "/api/feeds/news/unsubscribe"},
        {"GET", "/api/personas"},
        {"GET", "/api/credits/balance"},
        {"GET", "/api/credits/history"},
        {"DELETE", "/api/keys/.."},
    };
    for (auto [method, path] : routes) {
        // Non-GET calls carry a valid "{}" body, so the 401 can only come from the missing token
        // and not from a bad body.
        auto r = call(method, path, std::string(method) == "GET" ? "" : "{}", false);
        EXPECT_EQ(r.status, 401u) << method << " " << path << " " << r.body;
    }
    EXPECT_TRUE(backend.requests().empty()) << backend.requests().dump();
    EXPECT_EQ(server.nudges(), 0);
}

TEST_F(ForwardedTest, KeyRoutesLogInFirstAndRelayTheBackend) {
    // No session, no key: the login fails and nothing reaches the key path.
    auto r = call("GET", "/api/keys");
    // Without a master key the server tries a backend login first. That login fails with 403 and a
    // prefixed message, and the key path is never requested.
    EXPECT_EQ(r.status, 403u);
    EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with("not authenticated with backend: "))
        << r.body;
    EXPECT_TRUE(seen("/api/keys").empty());

    hold_key();
    r = call("POST", "/api/keys/generate", R"({"label":"ci"})");
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    auto made = json::parse(r.body);
    EXPECT_TRUE(made["key"].get<std::string>().starts_with("vk_"));
    auto sent = seen("/api/keys/generate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), json({{"label", "ci"}}));
    EXPECT_EQ(sent[0]["headers"]["authorization"], std::string("Bearer ") + kKey);

    // The local query is never forwarded.
    r = call("GET", "/api/keys?limit=5");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(json::parse(r.body)["keys"][0]["id"], made["id"]);
    // The backend saw an empty query even though the client sent limit=5.
    EXPECT_EQ(seen("/api/keys").back()["query"], "");

    // Revoke: 204 with an empty body; an id with "/" and "?" stays one segment.
    r = call("DELETE", "/api/keys/" + made["id"].get<std::string>());
    EXPECT_EQ(r.status, 204u);
    EXPECT_EQ(r.body, "");
    // %2F and %3F stay encoded on the way out, so the backend sees one segment whose decoded id is
    // "x/../y?z". It answers 404 for that unknown id.
    r = call("DELETE", "/api/keys/x%2F..%2Fy%3Fz");
    EXPECT_EQ(r.status, 404u) << r.body;
    auto deletes = backend.requests();
    EXPECT_EQ(deletes.back()["id"], "x/../y?z");
    EXPECT_EQ(deletes.back()["path"], "/api/keys/x%2F..%2Fy%3Fz");
    // "%2e%2E" decodes to "..", so the server answers 400 itself and the backend's request count
    // does not change.
    r = call("DELETE", "/api/keys/%2e%2E");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(backend.requests().size(), deletes.size());

    // A body that is not JSON is refused before the token check.
    r = call("POST", "/api/keys/generate", "not json", false);
    EXPECT_EQ(r.status, 400u);
    // There is still only one generate request, so the bad body never reached the backend.
    EXPECT_EQ(seen("/api/keys/generate").size(), 1u);

    // The backend's status and body whatever they are, labelled as JSON.
    backend.add_fault(
        {{"path", "/api/keys"}, {"status", 200}, {"body", "plain words"}, {"content_type", "text/plain"}});
    r = call("GET", "/api/keys");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "plain words");
    // The reply is labelled as JSON even though the backend sent text/plain.
    EXPECT_EQ(r.header("content-type"), "application/json");
}

// The call runs with the token but with no master key held. The backend request carries no
// authorization header.
TEST_F(ForwardedTest, ModelsNeedNoBackendKey) {
    auto r = call("GET", "/api/models");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body)["data"][0]["id"], "vantelle-chat");
    auto sent = seen("/api/models");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));

    // Points the backend URL at a free port where nothing listens, so the connection fails and the
    // route answers 502 with a prefixed error.
    test_support::ScopedEnv gone("VANTELLE_BACKEND_URL", "http://127.0.0.1:" + std::to_string(wire::free_port()));
    r = call("GET", "/api/models");
    EXPECT_EQ(r.status, 502u);
    EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with("backend request failed: ")) << r.body;
}

TEST_F(ForwardedTest, PlainForwardingRelaysOrNamesTheMissingKey) {
    // Metrics take no admin token; without a master key the relay says so.
    auto r = call("GET", "/api/metrics/summary", "", false);
    EXPECT_EQ(r.status, 502u);
    EXPECT_EQ(json::parse(r.body), json({{"error", kMissingKey}}));
    // Personas take the token but fail with 502 and the missing-key message instead of trying a
    // login.
    EXPECT_EQ(call("GET", "/api/personas").status, 502u);

    hold_key();
    // Each case gives the client target, the backend path it must reach, a member expected in the
    // relayed body, and whether the admin token is sent. Metrics go without it.
    struct Case {
        const char* target;
        const char* backend_path;
        const char* member;  // present in the relayed body
        bool token;
    } cases[] = {
        {"/api/metrics/summary?x=1", "/api/metrics/summary", "credits_balance", false},
        {"/api/metrics/history", "/api/metrics/history", "buckets", false},
        {"/api/metrics/keys", "/api/metrics/keys", "keys", false},
        {"/api/feeds/news", "/api/feeds/news", "items", true},
        {"/api/feeds/news/categories", "/api/feeds/news/categories", "categories", true},
        {"/api/feeds/news/status", "/api/feeds/news/status", "status", true},
        {"/api/feeds/news/a1", "/api/feeds/news/a1", "title", true},
        {"/api/personas", "/api/personas", "personas", true},
        {"/api/credits/history", "/api/credits/history", "transactions", true},
    };
    for (const auto& c : cases) {
        r = call("GET", c.target, "", c.token);
        ASSERT_EQ(r.status, 200u) << c.target << " " << r.body;
        EXPECT_TRUE(json::parse(r.body).contains(c.member)) << c.target << " " << r.body;
        auto sent = seen(c.backend_path);
        ASSERT_FALSE(sent.empty()) << c.target;
        // The query, such as x=1 on the summary call, is dropped before forwarding.
        EXPECT_EQ(sent.back()["query"], "") << c.target;
        EXPECT_EQ(sent.back()["headers"]["authorization"], std::string("Bearer ") + kKey);
    }
    // The encoded slash stays inside one segment, so the backend looks up id "missing/one" and its
    // 404 is relayed.
    r = call("GET", "/api/feeds/news/missing%2Fone");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(backend.requests().back()["id"], "missing/one");
}

TEST_F(ForwardedTest, SubscriptionSendsEmptyObjectAndAlwaysNudges) {
    hold_key();
    // A text/plain body that is not JSON is still accepted, and the backend receives "{}" in its
    // place.
    auto r = call("POST", "/api/feeds/news/subscribe", "not json at all", true, "text/plain");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(seen("/api/feeds/news/subscribe").back()["body"], "{}");
    EXPECT_EQ(json::parse(call("GET", "/api/feeds/news/status").body)["status"], "Active");
    // The nudge counter runs on the server's threads.
    for (int i = 0; i < 200 && server.nudges() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.nudges(), 1);

    // A backend 400 is relayed with its status and body unchanged. The client's body is still
    // replaced by "{}", and the nudge still happens.
    backend.add_fault({{"path", "/api/feeds/news/unsubscribe"}, {"status", 400}, {"body", R"({"error":"no"})"}});
    r = call("POST", "/api/feeds/news/unsubscribe", R"({"a":1})");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"error":"no"})");
    EXPECT_EQ(seen("/api/feeds/news/unsubscribe").back()["body"], "{}");
    for (int i = 0; i < 200 && server.nudges() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.nudges(), 2);

    // With the master key cleared the forward fails with 502, yet the nudge count still rises to
    // three.
    server.with_state([](state::AppState& s) { s.master_key.reset(); });
    r = call("POST", "/api/feeds/news/subscribe", "{}");
    EXPECT_EQ(r.status, 502u);
    for (int i = 0; i < 200 && server.nudges() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.nudges(), 3);
}

TEST_F(ForwardedTest, BalanceFallsBackToTheSyncedText) {
    // No key and nothing synced yet: the empty text.
    auto r = call("GET", "/api/credits/balance");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"balance":"","currency":"USD"})");

    hold_key();
    // A one-shot 500 from the backend makes the route fall back to the stored credits_balance
    // text, still with status 200.
    server.with_state([](state::AppState& s) { s.credits_balance = "12.50"; });
    backend.add_fault({{"path", "/api/credits/balance"}, {"status", 500}, {"body", "boom"}, {"times", 1}});
    r = call("GET", "/api/credits/balance");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"balance":"12.50","currency":"USD"})");

    // A backend success is relayed as its own body, with the 201 turned into 200 and the type
    // labelled as JSON.
    backend.add_fault(
        {{"path", "/api/credits/balance"}, {"status", 201}, {"body", R"({"balance":"5"})"}, {"times", 1}});
    r = call("GET", "/api/credits/balance");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"balance":"5"})");
    EXPECT_EQ(r.header("content-type"), "application/json");
}
