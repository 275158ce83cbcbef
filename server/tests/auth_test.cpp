// Admin tokens and the two token checks, and the activity clock.
#include <gtest/gtest.h>

#include <set>

#include "system/activity.hpp"
#include "system/auth.hpp"
#include "quorral_utils/core/time.hpp"
#include "app/websocket.hpp"

using namespace vantelle_server;
using http::Method;
using http::Request;

namespace {
// A 64-character lowercase hex token, the same shape that generate_admin_token produces.
const std::string TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Request with_auth(std::optional<std::string> value) {
    Request r = Request::make(Method::Get, "/api/v1/me");
    if (value) r.headers.push_back({"authorization", *value});
    return r;
}
}  // namespace

// All fifty tokens must be 64 lowercase hex characters, and a set of size 50 confirms that all are
// distinct.
TEST(AdminTokenTest, FreshTokensAre64LowerHexAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = auth::generate_admin_token();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// require_auth tells two failures apart. It gives the missing message when the header is absent or
// empty, not exactly "Bearer " with one space, separated by a tab, or holding a byte above 0x7e.
// It gives the invalid message when the header is well formed but its token is not in the set.
// Both answer 401 with a JSON content type.
TEST(AdminTokenTest, RequireAuthAnswersTheExact401Bodies) {
    std::set<std::string> tokens{TOKEN};
    const std::string missing =
        R"({"error":{"code":"unauthorized","message":"missing or invalid Authorization header","type":"auth_error"}})";
    const std::string invalid =
        R"({"error":{"code":"unauthorized","message":"invalid or expired API key","type":"auth_error"}})";
    struct Case {
        std::optional<std::string> header;
        std::string body;  // empty: accepted
    } cases[] = {
        {"Bearer " + TOKEN, ""},
        {std::nullopt, missing},
        {"", missing},
        {"bearer " + TOKEN, missing},
        {"Bearer", missing},
        {"Bearer ", missing},
        {"Bearer  " + TOKEN, invalid},  // the token then starts with a blank
        {"Bearer " + TOKEN + "0", invalid},
        {"Bearer " + TOKEN.substr(1), invalid},
        {"Bearer 0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", invalid},
        {"Bearer " + TOKEN + "\xc3\xa9", missing},  // a byte above 0x7e
        {"Bearer\t" + TOKEN, missing},
    };
    for (const auto& c : cases) {
        auto got = auth::require_auth(with_auth(c.header), tokens);
        if (c.body.empty()) {
            EXPECT_TRUE(got.has_value());
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.header.value_or("<none>");
        EXPECT_EQ(got.error().status, 401u);
        EXPECT_EQ(http::to_response(got.error()).body, c.body) << c.header.value_or("<none>");
        EXPECT_EQ(*http::to_response(got.error()).header("content-type"), "application/json");
    }
    // An empty token set rejects every well-formed header with the invalid message.
    std::set<std::string> empty;
    EXPECT_EQ(http::to_response(auth::require_auth(with_auth("Bearer " + TOKEN), empty).error()).body, invalid);
}

// Header names compare without case, and only the first authorization header is read, so the later
// wrong one is ignored.
TEST(AdminTokenTest, HeaderNamesMatchWithoutCaseAndTheFirstCounts) {
    std::set<std::string> tokens{TOKEN};
    Request r = Request::make(Method::Get, "/");
    r.headers = {{"AUTHORIZATION", "Bearer " + TOKEN}, {"Authorization", "Bearer nope"}};
    EXPECT_TRUE(auth::require_auth(r, tokens).has_value());
}

// remove_token returns true only when it erases something, and it leaves every other token in
// place.
TEST(AdminTokenTest, RemoveTokenTakesOnlyThatOne) {
    std::set<std::string> tokens{TOKEN, std::string(64, 'a')};
    EXPECT_TRUE(auth::remove_token(tokens, TOKEN));
    EXPECT_FALSE(auth::remove_token(tokens, TOKEN));
    EXPECT_EQ(tokens, (std::set<std::string>{std::string(64, 'a')}));
}

// validate_ws_token reads the raw query, and only the first token= piece counts. The key is
// case-sensitive and must start its piece. Other pieces, including a trailing one without '=', are
// ignored, and the value is compared without percent-decoding.
TEST(WsTokenTest, OnlyTheFirstTokenPieceOfTheRawQueryCounts) {
    std::set<std::string> tokens{TOKEN};
    struct Case {
        std::string target;
        bool ok;
    } cases[] = {
        {"/ws/input?token=" + TOKEN, true},
        {"/ws/input?a=1&token=" + TOKEN, true},
        {"/ws/input?token=bad&token=" + TOKEN, false},
        {"/ws/input?Token=" + TOKEN, false},
        {"/ws/input", false},
        {"/ws/input?", false},
        {"/ws/input?token=" + TOKEN + "&x", true},
        {"/ws/input?xtoken=" + TOKEN, false},
        {"/ws/input?token=" + TOKEN.substr(0, 62) + "%65%66", false},  // never percent-decoded
    };
    for (const auto& c : cases) {
        auto got = websocket::validate_ws_token(Request::make(Method::Get, c.target), tokens);
        EXPECT_EQ(got.has_value(), c.ok) << c.target;
        if (!got) {
            EXPECT_EQ(
                http::to_response(got.error()).body,
                R"({"error":{"code":"unauthorized","message":"missing or invalid admin token","type":"auth_error"}})");
        }
    }
}

// set_last_activity(0) makes idle time equal to the current epoch seconds, and touch_activity
// brings it back within a second. A last activity an hour in the future gives about -3600, so
// idle_secs is signed and not clamped at zero.
TEST(ActivityClockTest, IdleSecondsFollowTheLastTouch) {
    detail::set_last_activity(0);
    auto now = std::int64_t(quorral_utils::time::now_seconds());
    EXPECT_NEAR(double(idle_secs()), double(now), 1.0);
    touch_activity();
    EXPECT_LE(idle_secs(), 1);
    EXPECT_GE(idle_secs(), 0);
    // A clock set back an hour after the last activity.
    detail::set_last_activity(std::uint64_t(now + 3600));
    EXPECT_NEAR(double(idle_secs()), -3600.0, 1.0);
    detail::set_last_activity(std::uint64_t(now - 900));
    EXPECT_GE(idle_secs(), 900);
}

// WebSocketEnvelope is written as type, timestamp, payload. Reading accepts any key order, ignores
// unknown keys and takes a three-item array in the same order. It rejects a missing timestamp, a
// negative or fractional timestamp, a duplicate key, a short array, a bare string and trailing
// text.
TEST(EnvelopeTest, WrittenInDeclaredOrderAndReadStrictly) {
    EXPECT_EQ(quorral_utils::json::to_string(websocket::WebSocketEnvelope{"user_action", 17, {{"type", "Lock"}}}),
              R"({"type":"user_action","timestamp":17,"payload":{"type":"Lock"}})");
    using quorral_utils::json::from_str;
    using websocket::WebSocketEnvelope;
    EXPECT_TRUE(from_str<WebSocketEnvelope>(R"({"payload":null,"timestamp":1,"type":"x","extra":[]})"));
    EXPECT_TRUE(from_str<WebSocketEnvelope>(R"(["user_action",5,{"type":"Lock"}])"));
    for (const char* bad : {R"({"type":"user_action","payload":{"type":"Lock"}})",
                            R"({"type":"user_action","timestamp":-1,"payload":{}})",
                            R"({"type":"user_action","timestamp":1.5,"payload":{}})",
                            R"({"type":"a","timestamp":1,"payload":{},"type":"b"})", R"(["user_action",5])",
                            R"("text")", R"({"type":"a","timestamp":1,"payload":1} x)"})
        EXPECT_FALSE(from_str<WebSocketEnvelope>(bad)) << bad;
}
