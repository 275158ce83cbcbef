// The wallet-signature login: the message signature against ethers, and the
// login exchange against the stand-in backend, which recovers the signer itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/backend.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "app/app_data.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"
#include "wallet/manifest.hpp"

using namespace vantelle_server::backend;
namespace evm = quorral_utils::evm;

namespace {
// The main key of "abandon ×11 about"; vectors from testing/backend/signature_vectors.js.
const char* kKey = "0x1ab42cc412b618bdea3a599e3c9bae199ebf030895b039e9db1e30dafb12b727";
const char* kAddress = "0x9858effd232b4033e47d90003d41ec34ecaeda94";

// The parse result is dereferenced without a check, which relies on kKey being fixed, valid hex.
std::vector<std::uint8_t> key_bytes() { return *evm::hexadecimal_to_bytes(kKey); }
}  // namespace

// Each message signed with the fixed key must give exactly the listed signature; the cases cover
// an empty message, a 100-byte message and a UTF-8 message with a multi-byte character.
TEST(PersonalMessageTest, MatchesEthers) {
    struct Case {
        std::string message;
        const char* signature;
    } cases[] = {
        {"hello",
         "0x22f6b9cd7ff4f321e11181c4fe64adeea9469908fb514fbb6001fe022002dfda1f4ec9ea436bad14a7823806487d3aeb39b22e25565"
         "90922d6a8308971a17e991c"},
        {"",
         "0x195c2781d9d0611afba721326ff367703626865825ef108cc19da092d14d48bb15ffba03245302210654019fd45cf1378e15474689c"
         "2d2aee77ae080266044101b"},
        {std::string(100, 'x'),
         "0x23c3bf6c085975805be0df1f587fd156242df048da14fc6d9d007cf2d8549e701676623a05b57cf4a6ff58c0e1d15cd7abb3fcc16f1"
         "5a5da1648186c3d64073d1b"},
        {"h\xc3\xa9llo",
         "0x041c0044fdaa0ab2c3ccb321ea32667f8c4ed9af4bc67e6f03c455d1afad14873f4dbf83585834bfbd1db043e6345583126519df31a"
         "fa91ba64da2c4f4916d0a1c"},
    };
    auto key = key_bytes();
    for (const auto& c : cases) {
        auto sig = sign_personal_message(c.message, key);
        ASSERT_TRUE(sig) << c.message;
        EXPECT_EQ(*sig, c.signature) << c.message;
        // 132 characters: "0x" followed by the 65 signature bytes in hex.
        EXPECT_EQ(sig->size(), 132u);
    }
    // The signer refuses this key, and its error message starts with "invalid private key: ".
    std::vector<std::uint8_t> zero(32, 0);
    auto bad = sign_personal_message("hello", zero);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message->rfind("invalid private key: ", 0), 0u);
}

// The stand-in recovers the signer with ethers and only then issues a master key.
TEST(PersonalMessageTest, StandInAcceptsTheChallengeSignature) {
    test_support::BackendStandIn backend;
    auto ch = test_support::http(backend.port(), "GET", "/api/auth/challenge").json();
    auto nonce = ch.at("nonce").get<std::string>();
    auto sig = sign_personal_message(nonce, key_bytes());
    ASSERT_TRUE(sig);
    // The serialized request must start with the address member.
    auto body = quorral_utils::json::to_string(VerifyRequest{kAddress, nonce, *sig});
    EXPECT_EQ(body.find("{\"address\":"), 0u);
    auto v = test_support::http(backend.port(), "POST", "/api/auth/verify", body);
    ASSERT_EQ(v.status, 200u) << v.body;
    EXPECT_FALSE(v.json().at("master_key").get<std::string>().empty());
    auto logins = backend.logins();
    ASSERT_EQ(logins.size(), 1u);
    // 42 characters: the recovered signer is recorded as a 0x-prefixed 20-byte hex address.
    EXPECT_EQ(logins[0]["recovered"].get<std::string>().size(), 42u);
}

TEST(ChallengeRecordTest, RequiresBothMembers) {
    namespace json = quorral_utils::json;
    // Decoding accepts extra members and a positional array, reports a missing expires_at by field
    // name and position, and rejects a verify reply that lacks master_key.
    EXPECT_TRUE(json::from_str<ChallengeResponse>(R"({"nonce":"n","expires_at":5,"extra":true})"));
    EXPECT_TRUE(json::from_str<ChallengeResponse>(R"(["n",5])"));
    auto missing = json::from_str<ChallengeResponse>(R"({"nonce":"n"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(*missing.error().message, "missing field `expires_at` at line 1 column 13");
    EXPECT_FALSE(json::from_str<VerifyResponse>(R"({"key":"x"})"));
}

namespace {
// Shared state with an open wallet session whose "wallet-0" entry holds the fixed key and the
// given address, which is the main wallet the login looks for.
std::shared_ptr<vantelle_server::state::SharedState> open_state(const std::string& address = kAddress) {
    auto shared = std::make_shared<vantelle_server::state::SharedState>();
    auto st = shared->try_write();
    vantelle_server::wallet::WalletSession s;
    auto key = key_bytes();
    s.evm_keys["wallet-0"] = vantelle_server::wallet::SecretBytes(key.begin(), key.end());
    s.evm_addresses["wallet-0"] = address;
    (*st)->open_wallet_session(std::move(s));
    return shared;
}

std::optional<std::string> master_key_of(vantelle_server::state::SharedState& shared) {
    return (*shared.try_read())->master_key;
}

// App data around `shared`, with its own HTTP client.
std::shared_ptr<vantelle_server::AppData> app_for(std::shared_ptr<vantelle_server::state::SharedState> shared) {
    return vantelle_server::AppData::make(std::move(shared), vantelle_server::ServerMode::Tui);
}

quorral_utils::error::Status login(std::shared_ptr<vantelle_server::state::SharedState> shared,
                                   const std::string& base) {
    // Runs authenticate to completion against `base` with fresh app data on every call, so the
    // only state carried between calls is `shared`.
    return test_support::run_sync(authenticate(*app_for(std::move(shared)), base));
}
}  // namespace

TEST(BackendLoginTest, SignsInAndStoresTheMasterKey) {
    test_support::BackendStandIn backend;
    test_support::http(backend.port(), "POST", "/__control/config", R"({"master_key":"mk-1"})");
    auto shared = open_state();
    // A base URL with a doubled trailing slash; the recorded path shows the challenge still
    // reaches /api/auth/challenge.
    ASSERT_TRUE(login(shared, backend.url() + "//"));
    EXPECT_EQ(master_key_of(*shared), "mk-1");
    auto logins = backend.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["address"], kAddress);
    auto reqs = backend.requests();
    // Exactly two requests: the challenge, sent without authorization, and the verify, whose body
    // begins with the address and then the nonce.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["path"], "/api/auth/challenge");
    EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
    EXPECT_EQ(reqs[1]["body"].get<std::string>().find("{\"address\":\"" + std::string(kAddress) + "\",\"nonce\":"), 0u);
}

TEST(BackendLoginTest, FailuresKeepTheEarlierKey) {
    test_support::BackendStandIn backend;
    auto shared = open_state();
    (*shared->try_write())->master_key = "old";
    // Each fault answers only once and breaks one step: the challenge status, the challenge body,
    // the verify status with a text body, or the verify body; each failure has its own message
    // prefix, and the earlier key "old" must survive all of them.
    struct Case {
        nlohmann::json fault;
        std::string message;  // start of the error message
    } cases[] = {
        {{{"path", "/api/auth/challenge"}, {"status", 503}, {"body", "x"}, {"times", 1}},
         "challenge request failed: 503 Service Unavailable"},
        {{{"path", "/api/auth/challenge"}, {"body", R"({"nonce":"n"})"}, {"times", 1}},
         "error decoding response body: missing field `expires_at`"},
        {{{"path", "/api/auth/verify"},
          {"status", 401},
          {"body", "nope"},
          {"content_type", "text/plain"},
          {"times", 1}},
         "auth verification failed: nope"},
        {{{"path", "/api/auth/verify"}, {"body", "{}"}, {"times", 1}},
         "error decoding response body: missing field `master_key`"},
    };
    for (const auto& c : cases) {
        backend.add_fault(c.fault);
        auto r = login(shared, backend.url());
        ASSERT_FALSE(r) << c.message;
        // rfind with start position 0 equal to 0 is a starts-with test.
        EXPECT_EQ(r.error().message->rfind(c.message, 0), 0u) << r.error().display();
        EXPECT_EQ(master_key_of(*shared), "old");
    }
    // The stand-in is unreachable: the client's own error.
    EXPECT_FALSE(login(shared, "http://127.0.0.1:9"));
}

TEST(BackendLoginTest, NeedsAnOpenSessionWithTheMainWallet) {
    test_support::BackendStandIn backend;
    auto none = std::make_shared<vantelle_server::state::SharedState>();
    // State with no wallet session fails before any request is made.
    auto r = login(none, backend.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, "wallet session not active");

    auto shared = std::make_shared<vantelle_server::state::SharedState>();
    vantelle_server::wallet::WalletSession s;
    s.evm_addresses["wallet-1"] = kAddress;
    (*shared->try_write())->open_wallet_session(std::move(s));
    r = login(shared, backend.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, "main wallet address not found");
    EXPECT_TRUE(backend.requests().empty());
}

TEST(BackendRequestTest, MasterKeyCallsAndCreditBalance) {
    test_support::BackendStandIn backend;
    // Sets the backend URL for this test only, with a trailing slash; set() changes it later in
    // the test.
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", backend.url() + "/");
    auto app = app_for(std::make_shared<vantelle_server::state::SharedState>());
    auto& shared = *app->state;
    // Without a master key, backend_get fails locally with this message and sends nothing.
    auto none = test_support::run_sync(backend_get(*app, "/api/credits/balance"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "master key not available \xe2\x80\x94 wallet must be unlocked");
    EXPECT_TRUE(backend.requests().empty());

    (*shared.try_write())->master_key = "mk-x";
    test_support::http(
        backend.port(), "POST", "/__control/config",
        R"({"master_key":"mk-x","credits":{"balance":"12.5","special_credits":{"free_persona_credits":"1"}}})");
    auto got = test_support::run_sync(query_credits_balance(*app));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, "12.5");
    EXPECT_EQ(got->second.free_persona_credits, "1");
    // A special credit that is absent from the reply decodes as an empty string.
    EXPECT_EQ(got->second.free_domains_credits, "");
    EXPECT_EQ(backend.requests().back()["headers"]["authorization"], "Bearer mk-x");

    // A numeric balance fails decoding, while a malformed special_credits member falls back to
    // defaults and the balance is kept.
    for (const char* body : {R"({"balance":12.5})", R"({"balance":"3","special_credits":"oops"})"}) {
        test_support::http(backend.port(), "POST", "/__control/config", std::string(R"({"credits":)") + body + "}");
        auto r = test_support::run_sync(query_credits_balance(*app));
        if (std::string(body).find("oops") != std::string::npos) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->first, "3");
            EXPECT_EQ(r->second, vantelle_server::state::SpecialCredits{});
        } else {
            EXPECT_FALSE(r);
        }
    }
    (*shared.try_write())->master_key = "not-issued";
    auto refused = test_support::run_sync(backend_get(*app, "/api/credits/balance"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401u);
    url.set("http://127.0.0.1:9");
    auto down = test_support::run_sync(backend_get(*app, "/api/credits/balance"));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().rfind("backend request failed: ", 0), 0u);
}
