/*
 * Checks the helpers that relay backend replies to clients. proxy_get and proxy_post_json turn a
 * missing master key into a 502 JSON error without contacting the backend. With a key set, they
 * pass on the backend's status, body and content type. ensure_backend_connection returns a 403
 * error that wraps the login failure when no key is stored, and succeeds without any request once
 * a key is present.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/backend.hpp"
#include "backend/relay.hpp"
#include "app/app_data.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"

using namespace vantelle_server;

TEST(BackendRelayTest, RelaysStatusAndBodyAsJson) {
    test_support::BackendStandIn backend;
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", backend.url());
    auto app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Tui);
    auto& shared = *app->state;
    auto locked = http::to_response(test_support::run_sync(backend::proxy_get(*app, "/api/keys")));
    EXPECT_EQ(locked.status, 502u);
    EXPECT_EQ(locked.body, "{\"error\":\"master key not available \xe2\x80\x94 wallet must be unlocked\"}");
    EXPECT_TRUE(backend.requests().empty());

    (*shared.try_write())->master_key = "k";
    backend.add_fault({{"path", "/api/keys"}, {"status", 404}, {"body", R"({"detail":"x"})"}});
    auto missing = http::to_response(test_support::run_sync(backend::proxy_get(*app, "/api/keys")));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"detail":"x"})");
    EXPECT_EQ(*missing.header("content-type"), "application/json");
    // A text/plain reply is relayed with its body unchanged, and the posted object reaches the
    // backend as compact JSON.
    backend.add_fault({{"path", "/api/plain"},
                       {"method", "POST"},
                       {"status", 200},
                       {"body", "hello"},
                       {"content_type", "text/plain"}});
    auto plain = http::to_response(test_support::run_sync(backend::proxy_post_json(*app, "/api/plain", {{"a", 1}})));
    EXPECT_EQ(plain.status, 200u);
    EXPECT_EQ(plain.body, "hello");
    EXPECT_EQ(backend.requests().back()["body"], R"({"a":1})");
}

TEST(BackendRelayTest, EnsureConnectionLogsInOnlyWithoutAKey) {
    test_support::BackendStandIn backend;
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", backend.url());
    auto app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Tui);
    auto& shared = *app->state;
    auto ensured = test_support::run_sync(backend::ensure_backend_connection(*app));
    ASSERT_FALSE(ensured);
    auto refused = http::to_response(ensured.error());
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(
        refused.body,
        R"({"error":"not authenticated with backend: || CODE: General || Message: `wallet session not active` ||"})");
    (*shared.try_write())->master_key = "external";
    // Any stored key, even the value "external", counts as connected, so no login request is sent.
    EXPECT_TRUE(test_support::run_sync(backend::ensure_backend_connection(*app)));
    EXPECT_TRUE(backend.requests().empty());
}
