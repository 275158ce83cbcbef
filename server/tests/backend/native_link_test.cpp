// The backend link in the real programs: the server binary (terminal-client
// mode) keeps its snapshot in step with the backend; the native test host
// forwards to the backend, keeps its web-session file and restores an
// external session after a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "native_host/native_host.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "test_support.hpp"

using test_support::HttpReply;
using vantelle_server::http::WsOpcode;

namespace {

HttpReply call(unsigned port, const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& token = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
    if (!body.empty()) headers.push_back({"Content-Type", "application/json"});
    return test_support::http(port, method, path, body, headers);
}

std::map<std::string, std::optional<std::string>> backend_env(const test_support::BackendStandIn& b) {
    return {{"VANTELLE_BACKEND_URL", b.url()}, {"VANTELLE_NATIVE_BACKEND", b.url()}};
}

// A stopped host leaves its announce file; the next one must not read the old port.
void forget_host(const std::string& home) { std::filesystem::remove(home + "/.vantelle/native-server.json"); }

// The payload of the next /ws/ui snapshot that satisfies `ok`, or null.
template <class Pred>
nlohmann::json snapshot_until(unsigned ws_port, Pred ok, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Polls until the deadline, opening a fresh /ws/ui connection on each pass; each connection
    // reads at most six frames, waiting up to two seconds for each, before it reconnects.
    auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json last;
    while (std::chrono::steady_clock::now() < deadline) {
        wire::WsClient ws(ws_port, "/ws/ui");  // every new client nudges the connector
        if (!ws.upgraded()) {
            ADD_FAILURE() << "no /ws/ui: " << ws.reply.status << " " << ws.reply.body;
            return nullptr;
        }
        for (int i = 0; i < 6; ++i) {
            auto f = ws.next_frame(std::chrono::seconds(2));
            if (!f) break;
            // Parsing does not throw: a frame that is not JSON gives a discarded value, fails
            // is_object, and is only kept as `last` for the failure message.
            auto doc = nlohmann::json::parse(f->payload, nullptr, false);
            if (doc.is_object() && doc.contains("payload") && ok(doc["payload"])) return doc["payload"];
            last = doc;
        }
    }
    // Reached only when the deadline passes with no matching snapshot; the last document seen
    // shows how far the state got.
    ADD_FAILURE() << "last snapshot: " << last.dump();
    return nullptr;
}

}  // namespace

TEST(NativeLinkTest, ServerKeepsTheSnapshotInStepAndSignsInAgain) {
    test_support::BackendStandIn backend;
    test_support::http(backend.port(), "POST", "/__control/config", R"({"credits":{"balance":"42.5"}})");
    test_support::http(backend.port(), "POST", "/__control/account", R"({"points":{"points":7}})");
    test_support::TempDir home;
    // The state file is written before the server starts, so the server finds existing settings in
    // its home.
    test_support::write_all(home.path() + "/.vantelle/state.json",
                            R"({"settings":{"custom_rpc_url":"http://127.0.0.1:9"}})");
    // The two listeners need distinct ports, so the WebSocket port is drawn again until it differs
    // from the REST one.
    unsigned rest = wire::free_port(), ws = wire::free_port();
    while (ws == rest) ws = wire::free_port();
    auto env = backend_env(backend);
    env["HOME"] = home.path();
    env["VANTELLE_REST_PORT"] = std::to_string(rest);
    env["VANTELLE_WS_PORT"] = std::to_string(ws);
    test_support::Process server({SERVER_BINARY}, env);
    // Both ports must be listening before any request, or the first call could hit a refused
    // connection.
    ASSERT_TRUE(wire::wait_listening(rest));
    ASSERT_TRUE(wire::wait_listening(ws));

    auto made = call(rest, "POST", "/api/wallet/init-seed", R"({"passphrase":"correct horse"})");
    ASSERT_EQ(made.status, 200u) << made.body;
    auto filled = snapshot_until(ws, [](const nlohmann::json& p) {
        return p.value("credits_balance", "") == "42.5" && p.value("points_balance", 0) == 7 &&
               p.value("backend_connected", false);
    });
    ASSERT_FALSE(filled.is_null());
    // The login count so far, so the sign-in after revocation can be counted as exactly one more.
    auto first_logins = backend.logins().size();
    ASSERT_GE(first_logins, 1u);

    // The backend stops accepting the key: the server signs in again by itself.
    ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/revoke", "{}").status, 200u);
    // Changing the balance to 43 makes the second snapshot distinct from the first, so a match
    // shows data fetched after the new sign-in.
    test_support::http(backend.port(), "POST", "/__control/config", R"({"credits":{"balance":"43"}})");
    auto again = snapshot_until(ws, [](const nlohmann::json& p) {
        return p.value("credits_balance", "") == "43" && p.value("backend_connected", false);
    });
    ASSERT_FALSE(again.is_null());
    // Exactly one extra login: the server signs in once after revocation rather than repeatedly.
    EXPECT_EQ(backend.logins().size(), first_logins + 1);
}

TEST(NativeLinkTest, HostForwardsAndNeverSendsTheAdminToken) {
    test_support::BackendStandIn backend;
    test_support::TempDir home;
    test_support::NativeHost host(home.path(), {}, backend_env(backend));
    auto made = call(host.port(), "POST", "/api/wallet/init-seed", R"({"passphrase":"correct horse"})");
    ASSERT_EQ(made.status, 200u) << made.body;
    // The admin token from wallet creation authorises the calls to the host below; none of these
    // calls may pass it on to the backend.
    auto token = made.json()["admin_token"].get<std::string>();

    auto echo = call(host.port(), "PUT", "/api/fwd/echo?status=202", R"({"x":1})", token);
    ASSERT_EQ(echo.status, 202u) << echo.body;
    EXPECT_EQ(echo.json()["method"], "PUT");
    EXPECT_EQ(echo.json()["body"], R"({"x":1})");
    // The Authorization header sent to the host is not among the headers the backend received.
    EXPECT_FALSE(echo.json()["headers"].contains("authorization"));
    // A route the host has itself is not forwarded.
    EXPECT_EQ(call(host.port(), "GET", "/api/v1/me", "", token).status, 200u);

    wire::WsClient ws(host.port(), "/api/fwd/ws", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(ws.upgraded());
    // One text message split into two frames, the first with the final flag off; the echoed "ab"
    // shows both fragments reached the backend in order.
    ASSERT_TRUE(ws.send_frame(WsOpcode::Text, "a", false));
    ASSERT_TRUE(ws.send_frame(WsOpcode::Continuation, "b", true));
    auto f = ws.next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, "ab");
    auto seen = test_support::http(backend.port(), "GET", "/__control/ws").json();
    EXPECT_FALSE(seen["handshakes"][0]["headers"].contains("authorization"));
}

TEST(NativeLinkTest, WebSessionFileSurvivesARestart) {
    test_support::BackendStandIn backend;
    test_support::TempDir home;
    // The session file sits outside the .vantelle directory and is named explicitly with
    // --session-file.
    std::string file = home.path() + "/web-session.json";
    {
        test_support::NativeHost host(home.path(), {"--session-file", file}, backend_env(backend));
        // Sets the address first; the token arrives later from the Set-Cookie the echo emits.
        EXPECT_EQ(call(host.port(), "POST", "/api/native/session", R"({"address":"0xAbC"})").status, 200u);
        // The query is URL-encoded: the echo sets the cookie `vtl_web=S1; Secure`, and the host
        // adopts its value as the session token.
        auto fwd = test_support::http(host.port(), "GET", "/api/fwd/echo?set_cookie=vtl_web%3DS1%3B%20Secure");
        ASSERT_EQ(fwd.status, 200u);
        // Exact file text: token from the cookie, address from the earlier POST, and auth_mode set
        // to external by the cookie adoption.
        EXPECT_EQ(test_support::read_all(file), R"({"token":"S1","address":"0xAbC","auth_mode":"external"})");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Only the owner may read or write the file, which holds a session token.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Removing the announce file between hosts keeps the next host from being found at the old
    // port.
    forget_host(home.path());
    test_support::NativeHost host(home.path(), {"--session-file", file}, backend_env(backend));
    // The new host reads the same file at start, so the session is active with the stored address
    // before any login.
    EXPECT_EQ(call(host.port(), "GET", "/api/native/auth").json(),
              (nlohmann::json{{"session_active", true}, {"address", "0xAbC"}, {"wallet_exists", false}}));
    call(host.port(), "GET", "/api/fwd/echo");
    // Native mode's own tasks (box list, version check) reach the backend too: find the echo.
    nlohmann::json echo;
    for (const auto& r : backend.requests())
        if (r["path"].get<std::string>().ends_with("/echo")) echo = r;
    // The restored token goes back to the backend as the cookie on forwarded requests.
    EXPECT_EQ(echo["headers"]["cookie"], "vtl_web=S1");
}

TEST(NativeLinkTest, ExternalSessionIsRestoredAfterARestart) {
    test_support::BackendStandIn backend;
    test_support::TempDir home;
    {
        test_support::NativeHost host(home.path(), {}, backend_env(backend));
        auto ch = call(host.port(), "POST", "/api/native/webauth/challenge");
        ASSERT_EQ(ch.status, 200u) << ch.body;
        auto nonce = ch.json()["nonce"].get<std::string>();
        test_support::http(backend.port(), "POST", "/__control/webauth/sign-in",
                           nlohmann::json{{"nonce", nonce}, {"address", "0xE"}}.dump());
        ASSERT_EQ(call(host.port(), "POST", "/api/native/webauth/" + nonce + "/complete").status, 200u);
    }
    forget_host(home.path());
    {
        test_support::NativeHost host(home.path(), {}, backend_env(backend));
        // A fresh host with the same home restores the session from disk, and the admin token it
        // returns works on the host's own routes.
        auto restored = call(host.port(), "POST", "/api/native/webauth/restore");
        ASSERT_EQ(restored.status, 200u) << restored.body;
        EXPECT_EQ(restored.json()["address"], "0xE");
        EXPECT_EQ(call(host.port(), "GET", "/api/v1/me", "", restored.json()["admin_token"]).status, 200u);
        ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/revoke", "{}").status, 200u);
    }
    forget_host(home.path());
    test_support::NativeHost host(home.path(), {}, backend_env(backend));
    // Restoring a revoked session answers 401 and deletes the stored external_session file.
    auto expired = call(host.port(), "POST", "/api/native/webauth/restore");
    EXPECT_EQ(expired.status, 401u);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.vantelle/external_session"));
}
