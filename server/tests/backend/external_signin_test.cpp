// The web-auth routes in process against the stand-in backend: external sign-in,
// its session file and restore, the auth status, the session address, device
// approval and the main wallet's web session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/app_data.hpp"
#include "backend/session_file.hpp"
#include "backend/web_auth.hpp"
#include "backend/web_session_store.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"

using test_support::HttpReply;

namespace {

// Same key and address as the connector tests. unlock_main installs them under "wallet-0".
const char* kKey = "0x1ab42cc412b618bdea3a599e3c9bae199ebf030895b039e9db1e30dafb12b727";
const char* kAddress = "0x9858effd232b4033e47d90003d41ec34ecaeda94";

// Runs the in-process server against a per-test backend, with VANTELLE_BACKEND_URL pointing at it
// without a trailing slash. Members are destroyed in reverse order, so the server goes before the
// backend it talks to.
class WebAuthTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VANTELLE_BACKEND_URL", backend.url().c_str(), 1); }
    void TearDown() override { ::unsetenv("VANTELLE_BACKEND_URL"); }

    // Sends to the server's REST port. The Bearer header is added only for a non-empty token and
    // Content-Type only for a non-empty body.
    HttpReply call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& token = "") {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
        if (!body.empty()) headers.push_back({"Content-Type", "application/json"});
        return test_support::http(server.rest_port(), method, path, body, headers);
    }
    // Starts an external sign-in on the server and returns its nonce. at() throws when the reply
    // has no nonce, which fails the test with an exception rather than an empty string.
    std::string challenge() {
        auto r = call("POST", "/api/native/webauth/challenge");
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.json().at("nonce").get<std::string>();
    }
    // Acts as the browser side: it marks the nonce as signed in by the given address directly at
    // the backend, without going through the server.
    void sign_in(const std::string& nonce, const std::string& address) {
        auto r = test_support::http(backend.port(), "POST", "/__control/webauth/sign-in",
                                    nlohmann::json{{"nonce", nonce}, {"address", address}}.dump());
        ASSERT_EQ(r.status, 200u);
    }
    // Opens a wallet session straight in the server state, as if the user had unlocked the local
    // wallet.
    void unlock_main() {
        server.with_state([](vantelle_server::state::AppState& st) {
            vantelle_server::wallet::WalletSession s;
            auto key = *quorral_utils::evm::hexadecimal_to_bytes(kKey);
            s.evm_keys["wallet-0"] = vantelle_server::wallet::SecretBytes(key.begin(), key.end());
            s.evm_addresses["wallet-0"] = kAddress;
            st.open_wallet_session(std::move(s));
        });
    }
    // Where the external session is persisted, inside the server's runtime directory.
    std::string session_file() const { return server.runtime() + "/external_session"; }

    test_support::BackendStandIn backend;
    test_support::LocalServer server;
};

}  // namespace

TEST_F(WebAuthTest, ExternalSignInEndToEnd) {
    unlock_main();  // a local session open before: its keys must not linger
    auto nonce = challenge();
    // The backend's record of web-auth flows, keyed by nonce, shows what the server sent when it
    // opened the challenge.
    auto flows = test_support::http(backend.port(), "GET", "/__control/webauth").json();
    EXPECT_EQ(flows[nonce]["consumer"], "tui");
    EXPECT_EQ(flows[nonce]["device_os"], "Linux");

    // Before the sign-in, the status route answers 200 with authenticated false rather than an
    // error.
    auto status = call("GET", "/api/native/webauth/" + nonce + "/status");
    EXPECT_EQ(status.status, 200u);
    EXPECT_EQ(status.headers["content-type"], "application/json");
    EXPECT_EQ(status.json()["authenticated"], false);

    // Completing too early is refused with 401 and writes no session file.
    auto early = call("POST", "/api/native/webauth/" + nonce + "/complete");
    EXPECT_EQ(early.status, 401u);
    EXPECT_EQ(early.json()["error"], "the login link is not authenticated yet or has expired");
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    sign_in(nonce, "0xExternal");
    EXPECT_EQ(call("GET", "/api/native/webauth/" + nonce + "/status").json()["authenticated"], true);
    auto done = call("POST", "/api/native/webauth/" + nonce + "/complete");
    ASSERT_EQ(done.status, 200u) << done.body;
    auto reply = done.json();
    // The reply has exactly two fields, the address and the admin token.
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["address"], "0xExternal");
    auto admin = reply["admin_token"].get<std::string>();
    // The admin token is accepted by the server's own API.
    EXPECT_EQ(call("GET", "/api/v1/me", "", admin).status, 200u);

    // Completing replaced the earlier local session: no keys, addresses or seed remain. rfind(...,
    // 0) == 0 is a starts-with test on the "ext_" prefix of the new master key.
    server.with_state([](vantelle_server::state::AppState& st) {
        EXPECT_FALSE(st.session_active);
        EXPECT_TRUE(st.evm_keys.empty());
        EXPECT_TRUE(st.evm_addresses.empty());
        EXPECT_FALSE(st.seed);
        EXPECT_EQ(st.external_address, "0xExternal");
        ASSERT_TRUE(st.master_key);
        EXPECT_EQ(st.master_key->rfind("ext_", 0), 0u);
    });
    // Reading the session back through load_external_session proves the file round-trips.
    auto stored = vantelle_server::web_auth::load_external_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->address, "0xExternal");
    struct stat st {};
    ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
    // Only the owner's read and write bits may be set (0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file text starts with the master_key field, so that field is written first.
    EXPECT_EQ(test_support::read_all(session_file()).find("{\"master_key\":\"ext_"), 0u);
}

TEST_F(WebAuthTest, SignInFailuresChangeNothing) {
    // Nonces that could retarget the backend request never leave the server.
    for (const char* bad : {"..", "%2F..%2Fx", "abc", "0a1cadac-ec96-4c04-90ed-44ac29054a9%3F"}) {
        // Each of these is rejected with 400 on both routes: "..", the percent-encoded path, "abc"
        // as too short, and a nonce whose last character is encoded. None of them reaches the
        // backend.
        EXPECT_EQ(call("GET", std::string("/api/native/webauth/") + bad + "/status").status, 400u) << bad;
        EXPECT_EQ(call("POST", std::string("/api/native/webauth/") + bad + "/complete").status, 400u) << bad;
    }
    EXPECT_TRUE(backend.requests().empty());

    // A well-formed but unknown nonce does reach the backend, and its refusal comes back as a JSON
    // 404.
    auto unknown = call("GET", "/api/native/webauth/0a1cadac-ec96-4c04-90ed-44ac29054a97/status");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.headers["content-type"], "application/json");
    EXPECT_EQ(unknown.json()["error"], "unknown nonce");

    // The body arrives with a success status, but "n" is not a usable nonce, so the server answers
    // 502. "times" 1 limits the fault to the next matching request.
    backend.add_fault({{"path", "/api/auth/webauth/challenge"}, {"body", R"({"nonce":"n"})"}, {"times", 1}});
    auto bad = call("POST", "/api/native/webauth/challenge");
    EXPECT_EQ(bad.status, 502u);
    EXPECT_EQ(bad.json()["error"].get<std::string>().rfind("invalid challenge response: ", 0), 0u);
    backend.add_fault({{"path", "/api/auth/webauth/challenge"}, {"status", 404}, {"body", "x"}, {"times", 1}});
    // A backend failure status is reported with its code and reason phrase.
    EXPECT_EQ(call("POST", "/api/native/webauth/challenge").json()["error"], "webauth challenge failed: 404 Not Found");

    auto nonce = challenge();
    sign_in(nonce, "0xE");
    // The token reply lacks required fields. The server answers 502 and installs nothing: no
    // master key and no admin token.
    backend.add_fault({{"path", "/api/auth/webauth/" + nonce + "/token"}, {"body", R"({"token":"t"})"}, {"times", 1}});
    auto broken = call("POST", "/api/native/webauth/" + nonce + "/complete");
    EXPECT_EQ(broken.status, 502u);
    EXPECT_EQ(broken.json()["error"].get<std::string>().rfind("invalid token response: ", 0), 0u);
    server.with_state([](vantelle_server::state::AppState& st) {
        EXPECT_FALSE(st.master_key);
        EXPECT_TRUE(st.admin_tokens.empty());
    });

    ::setenv("VANTELLE_BACKEND_URL", "http://127.0.0.1:9", 1);
    // The backend URL now points at an address the tests treat as unreachable. The capture shows
    // the failure is also logged.
    test_support::LogCapture log;
    auto down = call("POST", "/api/native/webauth/challenge");
    EXPECT_EQ(down.status, 502u);
    EXPECT_EQ(down.json()["error"], "backend unavailable");
    EXPECT_TRUE(log.contains("external webauth challenge failed: "));
    // Completing while the backend is down gets the same message with the error detail appended,
    // unlike the bare challenge message.
    EXPECT_EQ(call("POST", "/api/native/webauth/" + nonce + "/complete")
                  .json()["error"]
                  .get<std::string>()
                  .rfind("backend unavailable: ", 0),
              0u);
}

TEST_F(WebAuthTest, RestoreChecksTheStoredKeyBeforeInstallingIt) {
    auto restore = [&] { return call("POST", "/api/native/webauth/restore"); };
    // With no session file, restore answers 404.
    EXPECT_EQ(restore().status, 404u);
    // An empty address, a missing master_key and unparseable text are all reported the same way as
    // a missing file.
    for (const char* text : {R"({"master_key":"k","address":""})", R"({"address":"0xa","other":1})", "[]x"}) {
        test_support::write_all(session_file(), text);
        auto r = restore();
        EXPECT_EQ(r.status, 404u) << text;
        EXPECT_EQ(r.json()["error"], "no persisted external session");
    }

    // A working session in memory survives a check that cannot be made.
    auto nonce = challenge();
    sign_in(nonce, "0xE");
    ASSERT_EQ(call("POST", "/api/native/webauth/" + nonce + "/complete").status, 200u);
    // A copy of the installed key, used to show that the failed restores below leave it alone.
    auto key = server.with_state([](auto& st) { return *st.master_key; });
    ::setenv("VANTELLE_BACKEND_URL", "http://127.0.0.1:9", 1);
    // When the key cannot be checked, restore answers 502, and both the key in memory and the file
    // survive.
    auto unreachable = restore();
    EXPECT_EQ(unreachable.status, 502u);
    EXPECT_EQ(unreachable.json()["error"], "could not reach the backend to restore the session");
    EXPECT_EQ(server.with_state([](auto& st) { return st.master_key; }), key);
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    ::setenv("VANTELLE_BACKEND_URL", backend.url().c_str(), 1);
    // Restore checks the stored key with a credit balance request. A 500 there is also treated as
    // "cannot check", so the key stays.
    backend.add_fault({{"path", "/api/credits/balance"}, {"status", 500}, {"body", "{}"}, {"times", 1}});
    EXPECT_EQ(restore().status, 502u);
    EXPECT_EQ(server.with_state([](auto& st) { return st.master_key; }), key);

    // Two good restores: two tokens, both accepted; the key went as a Bearer header.
    auto a = restore();
    auto b = restore();
    ASSERT_EQ(a.status, 200u) << a.body;
    ASSERT_EQ(b.status, 200u);
    EXPECT_EQ(a.json()["address"], "0xE");
    EXPECT_NE(a.json()["admin_token"], b.json()["admin_token"]);
    EXPECT_EQ(call("GET", "/api/v1/me", "", a.json()["admin_token"]).status, 200u);
    EXPECT_EQ(call("GET", "/api/v1/me", "", b.json()["admin_token"]).status, 200u);
    // The last backend request is that key check, carrying the stored key as a Bearer credential.
    EXPECT_EQ(backend.requests().back()["headers"]["authorization"], "Bearer " + key);

    // Refused: the file goes, the next restore finds nothing.
    ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/revoke", "{}").status, 200u);
    auto expired = restore();
    EXPECT_EQ(expired.status, 401u);
    EXPECT_EQ(expired.json()["error"], "the external wallet session has expired");
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_EQ(restore().status, 404u);

    // While a local wallet is unlocked, restoring an external session conflicts (409). DELETE
    // removes the file and answers 200 again when there is nothing left to remove.
    unlock_main();
    test_support::write_all(session_file(), R"({"master_key":"k","address":"0xa"})");
    EXPECT_EQ(restore().status, 409u);
    EXPECT_EQ(call("DELETE", "/api/native/webauth/restore").json(), nlohmann::json({{"status", "ok"}}));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_EQ(call("DELETE", "/api/native/webauth/restore").status, 200u);
}

TEST_F(WebAuthTest, AuthStatusAndSessionAddress) {
    // The auth status always has exactly these three fields.
    auto status = [&] { return call("GET", "/api/native/auth").json(); };
    EXPECT_EQ(status(), (nlohmann::json{{"session_active", false}, {"address", nullptr}, {"wallet_exists", false}}));

    // Sets a session address without a mode. It is reported even though no session is active.
    auto set = call("POST", "/api/native/session", R"({"address":"0xAb"})");
    EXPECT_EQ(set.json(), nlohmann::json({{"status", "ok"}}));
    // A body without an address is rejected with 400.
    EXPECT_EQ(call("POST", "/api/native/session", R"({"mode":"x"})").status, 400u);
    EXPECT_EQ(status(), (nlohmann::json{{"session_active", false}, {"address", "0xAb"}, {"wallet_exists", false}}));
    // Even in external mode, the session is not active until a token exists.
    call("POST", "/api/native/session", R"({"address":"0xAb","mode":"external"})");
    EXPECT_EQ(status()["session_active"], false);  // no token yet

    // A seed on disk and a locked wallet; the store holds an external session.
    test_support::write_all(server.runtime() + "/seed.json", "{}");
    // With a seed on disk and the wallet still locked, wallet_exists turns true and the address
    // set earlier in external mode is no longer reported.
    EXPECT_EQ(status(), (nlohmann::json{{"session_active", false}, {"address", nullptr}, {"wallet_exists", true}}));
    unlock_main();
    // Once the wallet is unlocked, the session is active and reports the wallet's own address.
    EXPECT_EQ(status(), (nlohmann::json{{"session_active", true}, {"address", kAddress}, {"wallet_exists", true}}));

    // An empty external address does not replace the unlocked wallet's address.
    call("POST", "/api/native/session", R"({"address":"","mode":"external"})");
    EXPECT_EQ(status()["address"], kAddress);
}

TEST_F(WebAuthTest, DeviceLinkApproval) {
    auto approve = [&](const std::string& url, const std::string& token) {
        return call("POST", "/api/native/sessions/approve-link", nlohmann::json{{"url", url}}.dump(), token);
    };
    // A link that is only whitespace is rejected before any parsing.
    EXPECT_EQ(approve("   ", "").json()["error"], "paste the login link from the other device");
    // A link is accepted only when it carries a valid nonce.
    EXPECT_EQ(approve("https://x/login/abc/", "").json()["error"], "that link does not contain a valid webauth nonce");
    // The nonce is requested straight from the backend as a web consumer, standing for the other
    // device's login link.
    auto nonce = test_support::http(backend.port(), "POST", "/api/auth/webauth/challenge", R"({"consumer":"web"})")
                     .json()["nonce"]
                     .get<std::string>();
    std::string link = "https://vantelle.example/login/" + nonce + "/web?x=1";
    // Without an admin token the request is refused with 401.
    EXPECT_EQ(approve(link, "").status, 401u);
    auto token = server.add_token();
    // With a token but a locked wallet, the answer is 409. The only backend request so far is the
    // challenge made above, so nothing was submitted.
    auto locked = approve(link, token);
    EXPECT_EQ(locked.status, 409u);
    EXPECT_EQ(locked.json()["error"], "wallet is locked. Unlock it before adding a device.");
    EXPECT_TRUE(backend.requests().size() == 1u);

    unlock_main();
    // Approval signs the nonce with the wallet and submits it to the backend. The recovered signer
    // is 42 characters, the length of a 0x-prefixed 20-byte hex address.
    auto ok = approve(link, token);
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_EQ(ok.json(), (nlohmann::json{{"status", "ok"}, {"address", kAddress}}));
    auto sub = backend.requests().back();
    EXPECT_EQ(sub["path"], "/api/auth/webauth");
    EXPECT_EQ(sub["recovered"].get<std::string>().size(), 42u);
    auto flows = test_support::http(backend.port(), "GET", "/__control/webauth").json();
    EXPECT_EQ(flows[nonce]["authenticated"], true);

    // How backend failure statuses map onto replies: 400 stays 400, 404 becomes 401, and any other
    // status here (409, 503) becomes a generic 500.
    struct Case {
        int status;
        unsigned want;
        const char* text;
    } cases[] = {
        {400, 400, "the login link could not be signed. Generate a fresh one on the other device."},
        {404, 401, "the login link is invalid or expired. Generate a fresh one on the other device."},
        {409, 500, "failed to authorize the device. Try again."},
        {503, 500, "failed to authorize the device. Try again."},
    };
    for (const auto& c : cases) {
        backend.add_fault({{"path", "/api/auth/webauth"}, {"status", c.status}, {"body", "no"}, {"times", 1}});
        auto r = approve(link, token);
        EXPECT_EQ(r.status, c.want) << c.status;
        EXPECT_EQ(r.json()["error"], c.text);
    }
}

TEST_F(WebAuthTest, MainWalletWebSessionIsMintedThenReused) {
    unlock_main();
    // The web session store persists to this file in the server's home directory.
    std::string path = server.home() + "/web-session.json";
    auto app = vantelle_server::AppData::make(server.shared(), vantelle_server::ServerMode::Tui);
    app->web_sessions = std::make_shared<vantelle_server::proxy::WebSessionStore>(path);
    auto& store = *app->web_sessions;
    // An external session file exists beforehand. Minting for the main wallet removes it.
    test_support::write_all(session_file(), R"({"master_key":"k","address":"0xa"})");
    // Mints a web token for the unlocked main wallet, records it with auth mode "local" and writes
    // the file.
    test_support::run_sync(vantelle_server::web_auth::mint_and_store_for_main(*app));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    ASSERT_TRUE(store.token());
    EXPECT_EQ(store.address(), kAddress);
    EXPECT_EQ(store.auth_mode(), "local");
    auto minted = *store.token();
    // The file holds the token, the address and the auth mode, in that order.
    EXPECT_EQ(test_support::read_all(path),
              "{\"token\":\"" + minted + "\",\"address\":\"" + kAddress + "\",\"auth_mode\":\"local\"}");

    // Reused while the backend accepts it, even with the address in capitals.
    store.set_address("0x9858EFFD232B4033E47D90003D41EC34ECAEDA94");
    // The check costs exactly one backend request: a dashboard probe carrying the token as the
    // vtl_web cookie.
    auto before = backend.requests().size();
    test_support::run_sync(vantelle_server::web_auth::mint_and_store_for_main(*app));
    EXPECT_EQ(store.token(), minted);
    auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back()["path"], "/api/web/dashboard");
    EXPECT_EQ(reqs.back()["headers"]["cookie"], "vtl_web=" + minted);

    // Refused: a new one is minted; a failing mint keeps the old token.
    ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/revoke", "{}").status, 200u);
    // The refused token triggers a new mint, but that submit fails once. The old token is kept and
    // the backend's message is logged.
    backend.add_fault({{"path", "/api/auth/webauth"}, {"status", 400}, {"body", "bad sig"}, {"times", 1}});
    test_support::LogCapture log;
    test_support::run_sync(vantelle_server::web_auth::mint_and_store_for_main(*app));
    EXPECT_EQ(store.token(), minted);
    EXPECT_TRUE(log.contains("webauth submit failed: bad sig"));
    // The fault is used up, so this mint succeeds and replaces the refused token.
    test_support::run_sync(vantelle_server::web_auth::mint_and_store_for_main(*app));
    ASSERT_TRUE(store.token());
    EXPECT_NE(store.token(), minted);
    EXPECT_EQ(store.address(), kAddress);

    // Without a file nothing is asked of the backend.
    app->web_sessions = std::make_shared<vantelle_server::proxy::WebSessionStore>();
    backend.reset();
    test_support::run_sync(vantelle_server::web_auth::mint_and_store_for_main(*app));
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(app->web_sessions->auth_mode());
}
