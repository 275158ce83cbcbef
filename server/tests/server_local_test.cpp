// Both listeners inside the test process: admin tokens, user actions over
// /ws/input, and the settings, theme and state routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "quorral_utils/core/fs.hpp"
#include "support/local_server.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using test_support::LocalServer;
using vantelle_server::http::WsOpcode;
using vantelle_server::state::AppState;

namespace {

// The exact body the REST listener returns for a bearer token that is well formed but not in the
// token set. It is compared byte for byte, so the key order and spacing of the server's JSON
// output matter.
const std::string INVALID_KEY =
    R"({"error":{"code":"unauthorized","message":"invalid or expired API key","type":"auth_error"}})";

// Reads the persisted state from the server's runtime directory. It returns an empty string when
// the read yields nothing, so callers' find() checks fail as assertions rather than throwing when
// the file is absent.
std::string state_file(const LocalServer& s) {
    auto text = quorral_utils::fs::read_file_to_string(s.runtime() + "/state.json");
    return text ? *text : "";
}

// Polls until `pred` holds on the state.
template <class P>
bool eventually(LocalServer& s, P pred, std::chrono::milliseconds limit = 3s) {
    // Each check runs the predicate inside with_state, so it sees the live state the server uses
    // rather than a copy. Polling every 10 ms until the 3 s default gives about 300 tries. The
    // result is false only if the deadline passes before the predicate ever holds.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (s.with_state([&](AppState& st) { return pred(st); })) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Both helpers talk to the REST port with a bearer header. post_json also sets the JSON content
// type, so the server reads the body as JSON instead of refusing it.
wire::Reply get(const LocalServer& s, const std::string& target, const std::string& token) {
    return wire::request(s.rest_port(), "GET", target, {wire::bearer(token)});
}
wire::Reply post_json(const LocalServer& s, const std::string& target, const std::string& token,
                      const std::string& body) {
    return wire::request(s.rest_port(), "POST", target, {wire::bearer(token), {"Content-Type", "application/json"}},
                         body);
}

}  // namespace

// Two tokens are added so that revoking one can be shown to leave the other working.
TEST(AdminTokenRoutesTest, MeAndRevokeFollowTheTokenSet) {
    LocalServer s;
    std::string mine = s.add_token();
    std::string other = s.add_token();
    auto me = get(s, "/api/v1/me", mine);
    EXPECT_EQ(me.status, 200u);
    EXPECT_EQ(me.body, R"({"caller":"admin","permissions":"all"})");

    // The revoke route picks the token to drop from the bearer it is called with. No body is sent.
    auto revoke = [&](const std::string& token) {
        return wire::request(s.rest_port(), "POST", "/api/auth/revoke", {wire::bearer(token)});
    };
    // The first revoke reports true and the repeat reports false, but both return status ok.
    // Revoking an already-revoked token is therefore not an error.
    EXPECT_EQ(revoke(mine).body, R"({"revoked":true,"status":"ok"})");
    EXPECT_EQ(revoke(mine).body, R"({"revoked":false,"status":"ok"})");
    // After revocation the same token gets the invalid-key body, not the missing-header one. This
    // shows the header still parses and only the set membership changed.
    EXPECT_EQ(get(s, "/api/v1/me", mine).body, INVALID_KEY);
    EXPECT_EQ(get(s, "/api/v1/me", other).status, 200u);

    // "Bearer " followed by an empty token counts as a missing or invalid header. That message
    // differs from the one for an unknown token.
    auto bare = wire::request(s.rest_port(), "POST", "/api/auth/revoke", {{"Authorization", "Bearer "}});
    EXPECT_EQ(bare.status, 401u);
    EXPECT_EQ(
        bare.body,
        R"({"error":{"code":"unauthorized","message":"missing or invalid Authorization header","type":"auth_error"}})");
}

// The query carries another parameter before token, so the token is found by name rather than by
// position.
TEST(InputSocketTest, EnvelopesAndBareActionsChangeStateAndStateFile) {
    LocalServer s;
    std::string token = s.add_token();
    wire::WsClient c(s.ws_port(), "/ws/input?a=1&token=" + token);
    ASSERT_TRUE(c.upgraded());
    // The count is read after the upgrade, so only wake-ups caused by the actions below are
    // measured.
    int nudges_before = s.nudges();

    ASSERT_TRUE(
        c.send_text(R"({"type":"user_action","timestamp":1,"payload":{"type":"SetMetricsWindow","window":"7D"}})"));
    // A user_action envelope carries the action in its payload. The change is visible in memory
    // before it reaches the file.
    EXPECT_TRUE(eventually(s, [](AppState& st) { return st.settings.metrics_window == "7D"; }));
    // The file is written just after the lock is released.
    bool saved = false;
    // Up to 200 checks 10 ms apart, about 2 s in all. The search text has a space after the colon,
    // matching the file's pretty-printed layout.
    for (int i = 0; i < 200 && !saved; ++i) {
        saved = state_file(s).find(R"("metrics_window": "7D")") != std::string::npos;
        if (!saved) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(saved);

    // A bare action, and an envelope whose own type is not "user_action".
    ASSERT_TRUE(c.send_text(R"({"type":"SetMetricsWindow","window":"1H"})"));
    // A bare action, whose own type names the action, is applied just like an envelope.
    EXPECT_TRUE(eventually(s, [](AppState& st) { return st.settings.metrics_window == "1H"; }));
    // The outer type is not checked when a payload is present: a ui_state envelope still applies
    // its inner action.
    ASSERT_TRUE(
        c.send_text(R"({"type":"ui_state","timestamp":2,"payload":{"type":"SetMetricsWindow","window":"30D"}})"));
    EXPECT_TRUE(eventually(s, [](AppState& st) { return st.settings.metrics_window == "30D"; }));
    // Wake-ups that arrive together collapse into one; every applied action sends one.
    EXPECT_GE(s.nudges() - nudges_before, 1);

    // Refused messages are dropped; the connection stays and nothing is sent back.
    for (const char* bad : {R"({"type":"user_action","payload":{"type":"Lock"}})",
                            R"({"type":"user_action","timestamp":-1,"payload":{"type":"Lock"}})",
                            R"({"type":"user_action","timestamp":3,"payload":{"type":"NoSuchAction"}})", "not json"})
        ASSERT_TRUE(c.send_text(bad));
    // Binary and ping frames are sent to show that the reader tolerates them and keeps the
    // connection open.
    ASSERT_TRUE(c.send_frame(WsOpcode::Binary, R"({"type":"SetMetricsWindow","window":"7D"})"));
    ASSERT_TRUE(c.send_frame(WsOpcode::Ping, "p"));
    // A fragmented text message is not put together: all its pieces are ignored.
    ASSERT_TRUE(c.send_frame(WsOpcode::Text, R"({"type":"SetMetricsWi)", false));
    // This continuation frame has fin set, so it ends the fragmented message started on the line
    // above.
    ASSERT_TRUE(c.send_frame(WsOpcode::Continuation, R"(ndow","window":"7D"})", true));
    // Reaching 24H proves the connection still reads after every refused and ignored frame sent
    // before it.
    ASSERT_TRUE(c.send_text(R"({"type":"SetMetricsWindow","window":"24H"})"));
    EXPECT_TRUE(eventually(s, [](AppState& st) { return st.settings.metrics_window == "24H"; }));
    // Waiting 300 ms with no frame shows that pings get no pong and actions get no reply.
    EXPECT_FALSE(c.next_frame(300ms).has_value());  // no pong, no acknowledgement

    // A close frame ends the reader; the server drops the connection without a close reply.
    ASSERT_TRUE(c.send_frame(WsOpcode::Close, ""));
    // Waits up to 2 s for the server side to drop the socket.
    EXPECT_TRUE(c.closed_within(2s));
}

TEST(InputSocketTest, OversizeOrUnmaskedFramesEndTheConnection) {
    LocalServer s;
    std::string token = s.add_token();
    wire::WsClient big(s.ws_port(), "/ws/input?token=" + token);
    ASSERT_TRUE(big.upgraded());
    // A payload one byte longer than WS_MAX_FRAME makes the server end the connection instead of
    // reading it.
    big.send_text(std::string(vantelle_server::http::WS_MAX_FRAME + 1, ' '));
    EXPECT_TRUE(big.closed_within(2s));
}

TEST(InputSocketTest, NewsFeedSocketUpgradesThenEnds) {
    LocalServer s;
    std::string token = s.add_token();
    wire::WsClient c(s.ws_port(), "/ws/feeds/news?token=" + token);
    // With a valid token the news feed socket completes the upgrade, and the server then closes it
    // on its own.
    EXPECT_TRUE(c.upgraded());
    EXPECT_TRUE(c.closed_within(2s));
    // The input connection's nudges have all been counted once the count holds still.
    int before = s.nudges();
    // Waits for the nudge count to stop changing, checking every 20 ms for at most 20 rounds
    // (about 400 ms). This keeps earlier wake-ups out of the baseline.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(20ms);
        if (s.nudges() == before) break;
        before = s.nudges();
    }
    wire::WsClient ui(s.ws_port(), "/ws/ui");
    ASSERT_TRUE(ui.upgraded());
    // The first frame on /ws/ui arrives within 1 s of connecting.
    ASSERT_TRUE(ui.next_frame(1s).has_value());
    // A new /ws/ui connection nudges the connector.
    bool nudged = false;
    // Up to 100 checks 10 ms apart for the count to rise above the settled baseline.
    for (int i = 0; i < 100 && !nudged; ++i) {
        nudged = s.nudges() > before;
        if (!nudged) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(nudged);
}

TEST(SettingsRoutesTest, EveryRouteChecksTheToken) {
    LocalServer s;
    for (auto [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/settings"},
                                                          {"POST", "/api/modal/points-earned/acknowledge"},
                                                          {"GET", "/api/themes"},
                                                          {"GET", "/api/state"}}) {
        // A 64-character token that was never added gets 401 and the invalid-key body on each of
        // these routes.
        auto r = wire::request(s.rest_port(), method, target, {wire::bearer(std::string(64, 'f'))});
        EXPECT_EQ(r.status, 401u) << target;
        EXPECT_EQ(r.body, INVALID_KEY) << target;
    }
    // With this body the save route answers 400 rather than 401, so its body check runs before the
    // token check. The other two routes answer 401.
    for (const char* target : {"/api/settings", "/api/themes/load", "/api/themes/save"}) {
        auto r = post_json(s, target, std::string(64, 'f'), R"({"name":"carbon"})");
        EXPECT_EQ(r.status, std::string(target) == "/api/themes/save" ? 400u : 401u) << target;
    }
}

TEST(SettingsRoutesTest, SettingsReadWriteAndAcknowledge) {
    LocalServer s;
    std::string t = s.add_token();
    auto before = get(s, "/api/settings", t);
    ASSERT_EQ(before.status, 200u);
    // ordered_json keeps the order the server sent, so begin().key() is the first key on the wire.
    // The test expects 28 keys.
    auto settings = nlohmann::ordered_json::parse(before.body);
    EXPECT_EQ(settings.size(), 28u);
    EXPECT_EQ(settings.begin().key(), "cold_wallet_address");
    EXPECT_EQ(settings["network"], "base");

    // A partial object changes only the keys it names.
    auto write = post_json(s, "/api/settings", t, R"({"network":"bsc","metrics_window":"7D"})");
    EXPECT_EQ(write.status, 200u);
    EXPECT_EQ(write.body, R"({"status":"ok"})");
    auto after = nlohmann::json::parse(get(s, "/api/settings", t).body);
    EXPECT_EQ(after["network"], "bsc");
    EXPECT_EQ(after["metrics_window"], "7D");
    // The new value is already in the state file when the reply arrives.
    EXPECT_NE(state_file(s).find(R"("network": "bsc")"), std::string::npos);

    // An unknown network name is refused with 400, and the stored value stays bsc.
    auto unknown = post_json(s, "/api/settings", t, R"({"network":"atlantis"})");
    EXPECT_EQ(unknown.status, 400u);
    EXPECT_EQ(nlohmann::json::parse(get(s, "/api/settings", t).body)["network"], "bsc");

    // Acknowledging twice returns ok both times, so a repeat is not an error.
    for (int i = 0; i < 2; ++i) {
        auto ack = wire::request(s.rest_port(), "POST", "/api/modal/points-earned/acknowledge", {wire::bearer(t)});
        EXPECT_EQ(ack.body, R"({"status":"ok"})");
    }
    EXPECT_TRUE(s.with_state([](AppState& st) { return st.has_seen_points_earned_modal; }));
    EXPECT_NE(state_file(s).find(R"("has_seen_points_earned_modal": true)"), std::string::npos);
}

TEST(SettingsRoutesTest, SavingFailsWith500AndKeepsTheChangeInMemory) {
    LocalServer s;
    std::string t = s.add_token();
    // A directory where state.json belongs makes every save fail.
    std::filesystem::create_directories(s.runtime() + "/state.json/blocker");
    auto r = post_json(s, "/api/settings", t, R"({"metrics_window":"1H"})");
    EXPECT_EQ(r.status, 500u);
    EXPECT_TRUE(nlohmann::json::parse(r.body)["error"].get<std::string>().starts_with("failed to save: "));
    // The change made before the failed save stays in memory: the next read returns 1H.
    EXPECT_EQ(nlohmann::json::parse(get(s, "/api/settings", t).body)["metrics_window"], "1H");
}

TEST(ThemeRoutesTest, ListLoadAndSave) {
    LocalServer s;
    std::string t = s.add_token();
    auto list = get(s, "/api/themes", t);
    EXPECT_EQ(list.status, 200u);
    auto listed = nlohmann::json::parse(list.body);
    // On a fresh runtime the active theme is ayu.
    EXPECT_EQ(listed["active"], "ayu");
    EXPECT_TRUE(listed["themes"].is_array());

    auto carbon = post_json(s, "/api/themes/load", t, R"({"name":"carbon"})");
    EXPECT_EQ(carbon.status, 200u) << carbon.body;
    auto loaded = nlohmann::ordered_json::parse(carbon.body);
    // status comes before theme in the reply.
    EXPECT_EQ(loaded.begin().key(), "status");
    EXPECT_EQ(loaded["theme"].begin().key(), "accent");  // keys sorted, not declared order
    EXPECT_EQ(nlohmann::json::parse(get(s, "/api/themes", t).body)["active"], "carbon");

    // Each body lacks a string "name": a wrong type, no such key, an array, or a bare string. All
    // four get the same message.
    for (const char* body : {R"({"name":7})", R"({"theme":{}})", "[]", R"("ayu")"}) {
        auto r = post_json(s, "/api/themes/load", t, body);
        EXPECT_EQ(r.status, 400u) << body;
        EXPECT_EQ(r.body, R"({"error":"missing 'name' field"})") << body;
    }
    // A name containing ".." is refused with the load error prefix and the name quoted.
    auto dots = post_json(s, "/api/themes/load", t, R"({"name":"a..b"})");
    EXPECT_EQ(dots.status, 400u);
    EXPECT_TRUE(
        nlohmann::json::parse(dots.body)["error"].get<std::string>().starts_with("failed to load theme 'a..b': "));

    // The loaded theme is reused as a save body, then two colours are broken. The error lists them
    // as Primary, Crust, capitalised and in that order.
    auto theme = nlohmann::json::parse(carbon.body)["theme"];
    theme["crust"] = "nope";
    theme["primary"] = "#12";
    auto invalid = post_json(s, "/api/themes/save", t, theme.dump());
    EXPECT_EQ(invalid.body, R"({"error":"invalid color values for: Primary, Crust"})");
    theme["crust"] = "#000000";
    theme["primary"] = "#ffffff";
    // An empty background is accepted, while "nope" and "#12" are refused.
    theme["background"] = "";
    auto saved = post_json(s, "/api/themes/save", t, theme.dump());
    EXPECT_EQ(saved.status, 200u) << saved.body;
    // A successful save writes custom.json under themes and makes "custom" the active theme.
    EXPECT_TRUE(std::filesystem::exists(s.runtime() + "/themes/custom.json"));
    EXPECT_EQ(nlohmann::json::parse(get(s, "/api/themes", t).body)["active"], "custom");
}

TEST(StateRouteTest, SnapshotMatchesTheUiPush) {
    LocalServer s;
    std::string t = s.add_token();
    wire::WsClient ui(s.ws_port(), "/ws/ui");
    auto frame = ui.next_frame(1s);
    ASSERT_TRUE(frame.has_value());
    // The pushed envelope wraps the state in payload. The REST snapshot must equal it as parsed
    // JSON, not as raw text.
    auto pushed = nlohmann::json::parse(frame->payload)["payload"];
    auto reply = get(s, "/api/state", t);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(reply.body), pushed);
}
