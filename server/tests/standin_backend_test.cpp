// The stand-in backend that the login tests run against: its own behaviour,
// so a failing login test points at the server and not at the peer.
#include <gtest/gtest.h>

#include "support/peers.hpp"

using namespace test_support;

TEST(StandInBackendTest, ChallengeVerifyAndFaults) {
    BackendStandIn backend;
    auto p = backend.port();
    EXPECT_EQ(http(p, "GET", "/api/health").status, 200u);

    auto ch = http(p, "GET", "/api/auth/challenge");
    ASSERT_EQ(ch.status, 200u);
    auto nonce = ch.json().at("nonce").get<std::string>();
    EXPECT_TRUE(ch.json().at("expires_at").is_number_unsigned());

    // A signature that does not recover to the address is refused.
    nlohmann::json bad = {{"address", "0x9858effd232b4033e47d90003d41ec34ecaeda94"},
                          {"nonce", nonce},
                          {"signature", "0x" + std::string(130, '1')}};
    auto v = http(p, "POST", "/api/auth/verify", bad.dump());
    EXPECT_EQ(v.status, 401u);
    EXPECT_TRUE(backend.logins().empty());

    backend.add_fault({{"path", "/api/health"}, {"status", 503}, {"body", "down"}, {"times", 1}});
    auto f = http(p, "GET", "/api/health");
    EXPECT_EQ(f.status, 503u);
    EXPECT_EQ(f.body, "down");
    EXPECT_EQ(http(p, "GET", "/api/health").status, 200u);

    backend.add_fault({{"path", "/api/auth/challenge"}, {"body", "{\"nonce\":"}});
    auto m = http(p, "GET", "/api/auth/challenge");
    EXPECT_EQ(m.status, 200u);
    EXPECT_EQ(m.body, "{\"nonce\":");

    auto reqs = backend.requests();
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(reqs[2]["path"], "/api/auth/verify");
    EXPECT_EQ(reqs[2]["verified"], false);
    backend.reset();
    EXPECT_TRUE(backend.requests().empty());
}
