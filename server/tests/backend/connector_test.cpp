// The backend connector's pass against the stand-in backend: what it stores,
// what it asks for, the refused key, and how nudges and shutdown end a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_data.hpp"
#include "async/notify.hpp"
#include "system/lifecycle.hpp"
#include "backend/connector.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"

namespace asio = boost::asio;
using vantelle_server::state::SharedState;

namespace {

// Key text that state() turns into bytes for "wallet-0". The parse result is dereferenced without
// a check, so this must stay valid hexadecimal or the fixture fails before any test logic runs.
const char* kKey = "0x1ab42cc412b618bdea3a599e3c9bae199ebf030895b039e9db1e30dafb12b727";
// Address stored beside the key under "wallet-0". The tests compare it exactly as written here.
const char* kAddress = "0x9858effd232b4033e47d90003d41ec34ecaeda94";

// Each test gets its own backend member, so request logs and control settings never carry over
// between tests. SetUp exports the backend URL with a trailing slash, while pass() gives run_pass
// the bare URL. TearDown removes the variable so it cannot leak into later tests in the same
// process.
class ConnectorTest : public ::testing::Test {
protected:
    // Overwrite flag 1 replaces any value that earlier code left in the environment.
    void SetUp() override { ::setenv("VANTELLE_BACKEND_URL", (backend.url() + "/").c_str(), 1); }
    void TearDown() override { ::unsetenv("VANTELLE_BACKEND_URL"); }

    // Builds fresh AppData on a new SharedState. With session true, one key and address are opened
    // under "wallet-0", which lets the connector log in itself. With false there is no wallet, so
    // a test must supply master_key directly.
    std::shared_ptr<vantelle_server::AppData> state(bool session) {
        auto shared = std::make_shared<SharedState>();
        // The write guard is dereferenced twice to reach the state, and it stays alive until the
        // function returns.
        auto st = shared->try_write();
        (*st)->settings.custom_rpc_url = "http://127.0.0.1:9";  // balance queries stay local
        if (session) {
            vantelle_server::wallet::WalletSession s;
            // The bytes from kKey are wrapped in SecretBytes, the type the wallet session keeps
            // its keys in.
            auto key = *quorral_utils::evm::hexadecimal_to_bytes(kKey);
            s.evm_keys["wallet-0"] = vantelle_server::wallet::SecretBytes(key.begin(), key.end());
            s.evm_addresses["wallet-0"] = kAddress;
            (*st)->open_wallet_session(std::move(s));
        }
        // Tui mode here. The forwarder tests build their AppData in Native mode.
        return vantelle_server::AppData::make(shared, vantelle_server::ServerMode::Tui);
    }
    // Runs exactly one connector pass to completion on the calling thread. It returns the pass's
    // own result, which is false when the health check fails (see UnhealthyBackendSkipsThePass).
    bool pass(const vantelle_server::AppData& app) {
        return test_support::run_sync(vantelle_server::connector::run_pass(app, backend.url()));
    }
    // Loads canned account responses through the backend's control route. An ASSERT inside a void
    // helper only leaves the helper, so the calling test keeps running after a failed setup,
    // though the failure is recorded.
    void account(const nlohmann::json& v) {
        ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/account", v.dump()).status, 200u);
    }
    // Flattens the recorded requests, in arrival order, into path plus query. The query already
    // carries its "?" and is empty when absent, so health comes out as a bare "/api/health".
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : backend.requests())
            out.push_back(r["path"].get<std::string>() + r["query"].get<std::string>());
        return out;
    }

    // Constructed before SetUp and destroyed after TearDown, so it is live for the whole test
    // body.
    test_support::BackendStandIn backend;
};

}  // namespace

// A wallet session is open and no master key is set, so this pass has to log in through challenge
// and verify before fetching anything.
TEST_F(ConnectorTest, OnePassSignsInAndFillsTheState) {
    auto app = state(true);
    auto shared = app->state;
    (*shared->try_write())->points_balance = 3;
    // The config fixes the master key that verify hands out and the credit balance reply.
    test_support::http(backend.port(), "POST", "/__control/config", R"({"master_key":"mk-1","credits":
        {"balance":"7.25","special_credits":{"free_domains_credits":"2"}}})");
    // The expectations below require this filtering. Integer amounts are divided by 100000000, so
    // 250000000 becomes "2.5" and 100000000 becomes "1". The entry with the fractional amount 2.5
    // and the entry without tx_type are both dropped, leaving two. The second domain, with a
    // numeric id and no other fields, is dropped too, leaving only d1.
    account({{"points", {{"points", 12}}},
             {"history",
              {{"transactions",
                {{{"tx_type", "purchase"}, {"amount", 250000000}},
                 {{"tx_type", "usage"}, {"amount", 2.5}},
                 {{"tx_type", "usage"}, {"amount", 100000000}, {"timestamp", 17}, {"status", "done"}},
                 {{"amount", 1}}}}}},
             {"news_status", {{"status", "active"}, {"hourly_cost", "0.5"}}},
             {"domains",
              {{"domains",
                {{{"id", "d1"},
                  {"subdomain", "a"},
                  {"full_domain", "a.x"},
                  {"created_at", 1},
                  {"local_port", nullptr},
                  {"tunnel_active", false}},
                 {{"id", 5}}}},
               {"hourly_cost", "0.1"}}}});
    // ASSERT so that no state is read after a failed pass.
    ASSERT_TRUE(pass(*app));
    // One read guard covers every check and is released explicitly once they end.
    auto st = shared->try_read();
    EXPECT_TRUE((*st)->backend_connected);
    EXPECT_EQ((*st)->master_key, "mk-1");
    EXPECT_EQ((*st)->credits_balance, "7.25");
    EXPECT_EQ((*st)->special_credits.free_domains_credits, "2");
    EXPECT_EQ((*st)->points_balance, 12);
    EXPECT_EQ((*st)->previous_points_balance, 3);
    // Absent fields default: the purchase gets timestamp 0 and an empty status.
    ASSERT_EQ((*st)->credit_transactions.size(), 2u);
    EXPECT_EQ((*st)->credit_transactions[0],
              (vantelle_server::state::CreditTransactionEntry{"purchase", "2.5", 0, {}}));
    EXPECT_EQ((*st)->credit_transactions[1],
              (vantelle_server::state::CreditTransactionEntry{"usage", "1", 17, "done"}));
    EXPECT_FALSE((*st)->feeds_active);  // "active" is not "Active"
    EXPECT_EQ((*st)->news_hourly_cost, "0.5");
    ASSERT_EQ((*st)->domains.size(), 1u);
    EXPECT_EQ((*st)->domains[0].id, "d1");
    EXPECT_EQ((*st)->domain_hourly_cost, "0.1");
    // account() loaded no metrics, so these values are what the backend answers by itself for the
    // summary and history routes.
    EXPECT_EQ((*st)->metrics.credits_balance, "10");
    EXPECT_EQ((*st)->metrics_time_series.hourly_buckets.at(0).requests, 5u);
    EXPECT_EQ((*st)->metrics_time_series.daily_buckets.at(0).requests, 120u);
    EXPECT_GT((*st)->metrics_time_series.last_fetched, 0u);
    // The metrics view is not marked active in this state, so no window history is requested and
    // window_buckets stays empty.
    EXPECT_TRUE((*st)->metrics_time_series.window_buckets.empty());
    st.reset();

    // Exact order: health first, then the two login steps, then each data fetch. The history
    // "period" is in hours and bucket_minutes sets the bucket size. That gives 1 hour in 5-minute
    // buckets and 24 hours in 120-minute buckets.
    std::vector<std::string> want = {"/api/health",
                                     "/api/auth/challenge",
                                     "/api/auth/verify",
                                     "/api/credits/balance",
                                     "/api/points/balance",
                                     "/api/credits/history?limit=20",
                                     "/api/feeds/news/status",
                                     "/api/domains",
                                     "/api/metrics/summary",
                                     "/api/metrics/history?period=1&bucket_minutes=5",
                                     "/api/metrics/history?period=24&bucket_minutes=120"};
    EXPECT_EQ(paths(), want);
    auto reqs = backend.requests();
    // The health check carries no credentials. reqs[3] is the credit balance, the first call after
    // verify, and it carries the newly issued key.
    EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
    EXPECT_EQ(reqs[3]["headers"]["authorization"], "Bearer mk-1");
}

TEST_F(ConnectorTest, FailedStepsKeepTheirValuesAndWindowsFollowTheView) {
    // No wallet session here. The master key is preset below, so the connector works with it and
    // never tries a login.
    auto app = state(false);
    auto shared = app->state;
    {
        auto st = shared->try_write();
        (*st)->master_key = "mk-ext";  // an external wallet's key: no login is tried
        (*st)->points_balance = 4;
        (*st)->news_hourly_cost = "keep";
        (*st)->metrics_view_active = true;
        (*st)->settings.metrics_window = "7D";
    }
    // The backend must know this key too, or it would refuse every authorized call.
    test_support::http(backend.port(), "POST", "/__control/config", R"({"master_key":"mk-ext"})");
    // Each field here drives one check below. Points arrive as 12.5 rather than an integer, so
    // that step fails and the old 4 stays. news_status has no hourly_cost, so "keep" stays.
    // "Active" with a capital A sets feeds_active. The second news item lacks the required fields
    // and is dropped, leaving one.
    account(
        {{"points", {{"points", 12.5}}},
         {"news_status", {{"status", "Active"}}},
         {"news_items",
          {{"items",
            {{{"id", "n1"}, {"timestamp", 1}, {"category", "c"}, {"headline", "h"}, {"summary", "s"}, {"source", "x"}},
             {{"id", "bad"}}}}}}});
    ASSERT_TRUE(pass(*app));
    {
        auto st = shared->try_read();
        EXPECT_EQ((*st)->points_balance, 4);
        EXPECT_EQ((*st)->news_hourly_cost, "keep");
        EXPECT_TRUE((*st)->feeds_active);
        ASSERT_EQ((*st)->news_items.size(), 1u);
        EXPECT_EQ((*st)->metrics_time_series.window, "7D");
        EXPECT_FALSE((*st)->metrics_time_series.window_buckets.empty());
    }
    auto p = paths();
    // No challenge is sent because a key was already present.
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/auth/challenge"), 0);
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/feeds/news?limit=20"), 1);
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/metrics/history?period=168&bucket_minutes=1440"), 1);

    // A fresh window is not asked again; the histories are (the view is open).
    backend.reset();
    // After reset the key is posted again, so the authorized calls in the next pass still succeed.
    test_support::http(backend.port(), "POST", "/__control/config", R"({"master_key":"mk-ext"})");
    ASSERT_TRUE(pass(*app));
    p = paths();
    // The 7D window fetched in the previous pass counts as fresh and is skipped. The 1-hour
    // history is fetched again because the view is open.
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/metrics/history?period=168&bucket_minutes=1440"), 0);
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/metrics/history?period=1&bucket_minutes=5"), 1);

    // With the view closed and fresh histories, neither is asked.
    (*shared->try_write())->metrics_view_active = false;
    backend.reset();
    // Same reason as above: the key is posted again after reset.
    test_support::http(backend.port(), "POST", "/__control/config", R"({"master_key":"mk-ext"})");
    ASSERT_TRUE(pass(*app));
    p = paths();
    // The histories fetched by the previous pass are still fresh, and with the view closed no
    // window is wanted, so no history route is hit at all.
    EXPECT_EQ(
        std::count_if(p.begin(), p.end(), [](const std::string& s) { return s.starts_with("/api/metrics/history"); }),
        0);
}

// A key the backend stops accepting is dropped and replaced by a fresh login.
TEST_F(ConnectorTest, RefusedKeyLeadsToAFreshLogin) {
    // A wallet session is needed so that the connector can log in again after the refusal.
    auto app = state(true);
    auto shared = app->state;
    // The first pass logs in and stores a key.
    ASSERT_TRUE(pass(*app));
    auto first = (*shared->try_read())->master_key;
    ASSERT_TRUE(first);

    // Makes the backend refuse the keys it has issued so far.
    ASSERT_EQ(test_support::http(backend.port(), "POST", "/__control/revoke", "{}").status, 200u);
    // This pass still reports success, yet it only drops the refused key and marks the backend
    // disconnected. The new login waits for the following pass.
    ASSERT_TRUE(pass(*app));
    {
        auto st = shared->try_read();
        EXPECT_FALSE((*st)->master_key);
        EXPECT_FALSE((*st)->backend_connected);
    }
    // With no key left, this pass logs in afresh. That is the second login counted at the end.
    ASSERT_TRUE(pass(*app));
    auto st = shared->try_read();
    ASSERT_TRUE((*st)->master_key);
    EXPECT_NE((*st)->master_key, first);
    EXPECT_TRUE((*st)->backend_connected);
    EXPECT_EQ(backend.logins().size(), 2u);
}

TEST_F(ConnectorTest, UnhealthyBackendSkipsThePass) {
    auto app = state(true);
    auto shared = app->state;
    (*shared->try_write())->backend_connected = true;
    // Health answers 503. The pass returns false and goes no further, so exactly one request is
    // recorded.
    backend.add_fault({{"path", "/api/health"}, {"status", 503}, {"body", "down"}});
    EXPECT_FALSE(pass(*app));
    EXPECT_FALSE((*shared->try_read())->backend_connected);
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/health"});
}

// Nudges during a pass give exactly one more pass; shutdown ends the wait.
TEST_F(ConnectorTest, NudgesCoalesceAndShutdownEndsTheTask) {
    asio::io_context ioc;  // outlives the waiters the notifiers keep
    auto app = state(false);
    // Shared handles to the notifiers that the connector waits on: nudges ask for an early pass,
    // and the shutdown signal ends the task.
    auto nudge = app->connector_nudge;
    auto stop = app->shutdown->shutdown_signal;
    // Delays only the first health reply, by 400 ms, so the nudges below arrive while a pass is
    // still running.
    backend.add_fault({{"path", "/api/health"}, {"delay_ms", 400}, {"times", 1}});
    // The 60-second interval is far longer than the test runs, so every pass after the first must
    // come from a nudge.
    auto done =
        asio::co_spawn(ioc, vantelle_server::backend_connector(app, std::chrono::seconds(60)), asio::use_future);
    // ioc.run returns once the connector coroutine finishes and no other work is queued, which
    // lets the join below complete.
    std::thread runner([&] { ioc.run(); });
    auto health_count = [&] {
        auto p = paths();
        return std::count(p.begin(), p.end(), "/api/health");
    };
    while (health_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Three nudges during one pass must collapse into a single follow-up pass.
    nudge->notify_one();
    nudge->notify_one();
    nudge->notify_one();
    // Bounded wait so a missing second pass fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (health_count() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An extra 500 ms gives any unwanted third pass time to show up before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(health_count(), 2);
    // Ends the connector's wait on its 60-second timer, so the coroutine returns and the future
    // becomes ready.
    stop->send(true);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    runner.join();
}
