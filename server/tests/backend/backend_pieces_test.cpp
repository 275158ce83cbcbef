// The small rules of the backend link: login-link nonces, session cookies,
// the forwarder's header and address rules, and the metrics windows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/backend.hpp"
#include "backend/connector.hpp"
#include "backend/device_link.hpp"
#include "backend/proxy.hpp"
#include "backend/web_auth.hpp"
#include "backend/web_session_store.hpp"

namespace proxy = vantelle_server::proxy;
namespace web_auth = vantelle_server::web_auth;

namespace {
// A lowercase nonce in the hyphenated 8-4-4-4-12 hex layout.
const std::string kNonce = "0a1cadac-ec96-4c04-90ed-44ac29054a97";
}

// extract_webauth_nonce trims blanks, drops any query or fragment, and takes the last path
// segment, or the one before a trailing web or wallet segment. The result must match the hex
// layout in either case. A trailing slash, a nonce given only as a query value, a non-hex digit, a
// wrong separator or a plain word all give nothing.
TEST(WebauthNonceTest, FoundAtTheEndOfTheLinkPath) {
    struct Case {
        std::string link;
        std::optional<std::string> nonce;
    } cases[] = {
        {kNonce, kNonce},
        {"  https://x.example/login/" + kNonce + "  ", kNonce},
        {"https://x.example/login/" + kNonce + "/web", kNonce},
        {"https://x.example/login/" + kNonce + "/wallet", kNonce},
        {"https://x.example/login/" + kNonce + "?a=1", kNonce},
        {"https://x.example/login/" + kNonce + "#frag", kNonce},
        {"0A1CADAC-EC96-4C04-90ED-44AC29054A97", "0A1CADAC-EC96-4C04-90ED-44AC29054A97"},
        {"https://x.example/login/" + kNonce + "/", std::nullopt},
        {"https://x.example/login?n=" + kNonce, std::nullopt},
        {"0a1cadac-ec96-4c04-90ed-44ac29054a9g", std::nullopt},
        {"0a1cadac0ec96-4c04-90ed-44ac29054a97", std::nullopt},
        {"web", std::nullopt},
        {"../" + kNonce.substr(3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(web_auth::extract_webauth_nonce(c.link), c.nonce) << c.link;
}

TEST(SessionCookieTest, ExtractAndNormalise) {
    // The header must begin exactly with vtl_web=; the value is trimmed, and an empty value counts
    // as absent.
    EXPECT_EQ(web_auth::extract_session_cookie("vtl_web= abc ; Path=/"), "abc");
    EXPECT_EQ(web_auth::extract_session_cookie("vtl_web=abc"), "abc");
    EXPECT_EQ(web_auth::extract_session_cookie("vtl_web=; Path=/"), std::nullopt);
    EXPECT_EQ(web_auth::extract_session_cookie(" vtl_web=abc"), std::nullopt);
    EXPECT_EQ(web_auth::extract_session_cookie("other=abc"), std::nullopt);

    // normalize_localhost_cookie changes only vtl_web cookies. It drops Secure, turns
    // SameSite=None in any case or spacing into SameSite=Lax, removes empty attributes and rejoins
    // the rest with "; ". Other cookies pass through unchanged.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"vtl_web=t; Path=/; Secure; HttpOnly; SameSite=None", "vtl_web=t; Path=/; HttpOnly; SameSite=Lax"},
        {"vtl_web=t;  secure ; samesite = none ;;Domain=x", "vtl_web=t; SameSite=Lax; Domain=x"},
        {"vtl_web=t; SameSite=Strict; Max-Age=5", "vtl_web=t; SameSite=Strict; Max-Age=5"},
        {"vtl_web=t; SameSite", "vtl_web=t; SameSite"},
        {"vtl_web=t", "vtl_web=t"},
        {"other=1; Secure; SameSite=None", "other=1; Secure; SameSite=None"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy::normalize_localhost_cookie(c.in), c.out) << c.in;
}

// ensure_session_cookie appends the stored token only when the store has one and the request has
// no vtl_web= yet. It returns nothing when the store is empty or the client already sent vtl_web=,
// even with an empty value. A bare vtl_web without '=' does not count as sent.
TEST(SessionCookieTest, UpstreamCookieCarriesTheStoredToken) {
    proxy::WebSessionStore empty;
    proxy::WebSessionStore store;
    store.set_token("T");
    struct Case {
        const proxy::WebSessionStore* store;
        std::optional<std::string> existing, want;
    } cases[] = {
        {&store, "a=1", "a=1; vtl_web=T"},
        {&empty, "a=1", std::nullopt},
        {&empty, std::nullopt, std::nullopt},
        {&store, std::nullopt, "vtl_web=T"},
        {&store, "", "vtl_web=T"},
        {&store, "a=1; vtl_web=mine", std::nullopt},
        {&store, "vtl_web=", std::nullopt},
        {&store, "a=1; vtl_web", "a=1; vtl_web; vtl_web=T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxy::ensure_session_cookie(*c.store, c.existing), c.want) << c.existing.value_or("<none>");
}

TEST(ForwarderRulesTest, HostsPartsAndPaths) {
    for (const char* h : {"localhost:9300", "127.0.0.1:9300", "127.5.6.7", "0.0.0.0:1", "localhost"})
        EXPECT_TRUE(proxy::is_loopback_host(h)) << h;
    for (const char* h : {"LOCALHOST:9300", "", "example.com", "[::1]:9300", "128.0.0.1"})
        EXPECT_FALSE(proxy::is_loopback_host(h)) << h;

    struct Case {
        const char* env;
        std::pair<std::string, std::string> parts;
    } cases[] = {
        {"http://127.0.0.1:5/", {"http", "127.0.0.1:5/"}},
        {"https://b.example", {"https", "b.example"}},
        {"b.example:8443", {"https", "b.example:8443"}},
        {"HTTP://x", {"https", "HTTP://x"}},
        {"", {"https", ""}},
    };
    for (const auto& c : cases) {
        ::setenv("VANTELLE_NATIVE_BACKEND", c.env, 1);
        EXPECT_EQ(proxy::backend_parts(), c.parts) << c.env;
    }
    ::unsetenv("VANTELLE_NATIVE_BACKEND");
    EXPECT_EQ(proxy::backend_parts().first, "https");

    using vantelle_server::http::Method;
    using vantelle_server::http::Request;
    // upstream_path forwards the target as sent, keeping a trailing ? and any percent escapes.
    EXPECT_EQ(proxy::upstream_path(Request::make(Method::Get, "/api/x?")), "/api/x?");
    EXPECT_EQ(proxy::upstream_path(Request::make(Method::Get, "/api/a%2Fb?x=1")), "/api/a%2Fb?x=1");
    EXPECT_EQ(proxy::upstream_path(Request::make(Method::Get, "/api/x")), "/api/x");

    // Only these five names are dropped as hop headers; keep-alive, te, trailer and the others are
    // forwarded.
    for (const char* n : {"host", "upgrade", "connection", "content-length", "transfer-encoding"})
        EXPECT_TRUE(proxy::is_hop_header(n));
    for (const char* n : {"keep-alive", "te", "trailer", "proxy-authorization", "cookie"})
        EXPECT_FALSE(proxy::is_hop_header(n));

    // is_ws_upgrade needs a Connection header that lists upgrade, in any case, among
    // comma-separated tokens. A control byte inside the word breaks the match.
    auto upgrade = [](const char* connection) {
        auto r = Request::make(Method::Get, "/api/ws");
        if (connection) r.headers.push_back({"Connection", connection});
        r.headers.push_back({"Upgrade", "websocket"});
        return proxy::is_ws_upgrade(r);
    };
    EXPECT_TRUE(upgrade("Upgrade"));
    EXPECT_TRUE(upgrade("keep-alive, UPGRADE"));
    EXPECT_FALSE(upgrade("keep-alive"));
    EXPECT_FALSE(upgrade(nullptr));
    EXPECT_FALSE(
        upgrade("upgr\x01"
                "ade"));
}

// path_segment percent-encodes slash, question mark and hash, and encodes a percent sign again, so
// the result stays a single segment. Dots are left as they are.
TEST(ForwarderRulesTest, SegmentsAreEncodedWhole) {
    using vantelle_server::backend::path_segment;
    EXPECT_EQ(path_segment(kNonce), kNonce);
    EXPECT_EQ(path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
    EXPECT_EQ(path_segment("%2F"), "%252F");
    EXPECT_EQ(path_segment(".."), "..");  // never a nonce: the layout check refuses it first
    EXPECT_FALSE(vantelle_server::backend::is_webauth_nonce(".."));
}

// window_query maps each window to a pair of numbers, and 12H falls back to the 24H pair.
// window_age_limit gives 30 for 1H and 24H and 60 for the others, including unknown windows.
TEST(MetricsWindowTest, QueriesAndAgeLimits) {
    using namespace vantelle_server::connector;
    EXPECT_EQ(window_query("1H"), std::make_pair(1u, 5u));
    EXPECT_EQ(window_query("7D"), std::make_pair(168u, 1440u));
    EXPECT_EQ(window_query("30D"), std::make_pair(720u, 1440u));
    EXPECT_EQ(window_query("24H"), std::make_pair(24u, 60u));
    EXPECT_EQ(window_query("12H"), std::make_pair(24u, 60u));
    EXPECT_EQ(window_age_limit("1H"), 30u);
    EXPECT_EQ(window_age_limit("24H"), 30u);
    EXPECT_EQ(window_age_limit("7D"), 60u);
    EXPECT_EQ(window_age_limit("12H"), 60u);
}
