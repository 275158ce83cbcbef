/*
 * Keeps the shared state in step with the backend by running a fixed sequence of GETs in each pass
 * and storing each parsed result in the state. A field is left as it was when its fetch or parse
 * fails. backend_connector loops: it runs one pass on a strand, then waits for the interval timer,
 * a nudge or the shutdown signal. Fetcher turns a non-2xx or unreadable answer into none and
 * remembers any 401, and run_pass uses that at the end to drop a refused master key. Each step
 * fetches first and only then takes a write guard to store its result.
 */
#include "backend/connector.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "async/notify.hpp"
#include "system/lifecycle.hpp"
#include "backend/backend.hpp"
#include "credits/confirmation.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/money.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"
#include "wallet/balances.hpp"

namespace vantelle_server {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr const char* LOG = "vantelle_server::backend_connector";
// Seconds between refreshes of the hourly and daily histories while the metrics view is closed.
constexpr std::uint64_t HISTORY_AGE_LIMIT = 300;

// Inclusive range, so 200 and 299 both count as success.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// A 2xx JSON answer of an authenticated GET, or none. Remembers a refused key.
struct Fetcher {
    // Held by reference, so a Fetcher must not outlive the AppData it was built from.
    const AppData& app;
    // Sticky: set by any 401 seen through text(), and copied in by hand for the credits reply; it
    // is never cleared.
    bool key_refused = false;

    asio::awaitable<std::optional<std::string>> text(std::string path) {
        auto res = co_await backend::backend_get(app, std::move(path));
        if (!res) co_return std::nullopt;
        // The 401 is recorded before the success check, so a refusal is remembered even though the
        // caller only gets none.
        if (res->status == 401) key_refused = true;
        if (!is_success(res->status) || res->body_error) co_return std::nullopt;
        co_return std::move(res->body);
    }
    asio::awaitable<std::optional<json>> object(std::string path) {
        auto body = co_await text(std::move(path));
        if (!body) co_return std::nullopt;
        // Parsing with exceptions disabled yields a discarded value on malformed text instead of
        // throwing, so bad JSON becomes none.
        auto doc = json::parse(*body, nullptr, false);
        if (doc.is_discarded()) co_return std::nullopt;
        co_return doc;
    }
};

// nlohmann reports unsigned values as integers too, so the first branch takes signed values only.
// Unsigned values are accepted up to INT64_MAX: 9223372036854775808 gives none. Floats and strings
// give none as well.
std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(v.get<std::uint64_t>());
    return std::nullopt;
}

// An entry needs an object with a string tx_type and an integer amount, or it is dropped.
// Timestamp and status are filled only when present with the expected JSON type, and are otherwise
// left default.
std::optional<state::CreditTransactionEntry> credit_entry(const json& e) {
    if (!e.is_object()) return std::nullopt;
    auto type = e.find("tx_type");
    auto amount = e.find("amount");
    if (type == e.end() || !type->is_string() || amount == e.end()) return std::nullopt;
    auto units = as_i64(*amount);
    if (!units) return std::nullopt;
    state::CreditTransactionEntry out;
    out.tx_type = type->get<std::string>();
    out.amount = quorral_utils::money::Dollar{*units}.to_wire();
    if (auto t = e.find("timestamp"); t != e.end() && t->is_number_unsigned()) out.timestamp = t->get<std::uint64_t>();
    if (auto s = e.find("status"); s != e.end() && s->is_string()) out.status = s->get<std::string>();
    return out;
}

template <class T>
std::optional<T> read_record(const json& v) {
    // from_str takes text, so the element is dumped and parsed again; a failure yields none and
    // the caller skips that one element.
    auto r = quorral_utils::json::from_str<T>(v.dump());
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Clamps to 0 when `then` lies in the future, for example now=100 and then=150, instead of
// wrapping the unsigned subtraction to a huge age.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

// A plain request with no credential, sent straight through the HTTP client. A transport error or
// any non-2xx status counts as unhealthy.
asio::awaitable<bool> healthy(const AppData& app, std::string_view base) {
    quorral_utils::http::Request req;
    req.url = backend::join_url(base, "/api/health");
    req.timeout = backend::REQUEST_TIMEOUT;
    auto res = co_await quorral_utils::http::request(app.http_client, std::move(req));
    co_return res&& is_success(res->status);
}

// Credit purchases that were paid but not confirmed yet.
asio::awaitable<void> purchase_retries_step(const AppData& app) { co_await credits::retry_pending_purchases(app); }

// For example, period 24 and bucket 120 request
// "/api/metrics/history?period=24&bucket_minutes=120". Only the buckets of a parsed reply are
// returned, and a 401 marks the Fetcher passed in.
asio::awaitable<std::optional<std::vector<state::HistoryBucket>>> history(Fetcher& f, std::uint32_t period,
                                                                          std::uint32_t bucket) {
    std::string path =
        "/api/metrics/history?period=" + std::to_string(period) + "&bucket_minutes=" + std::to_string(bucket);
    auto body = co_await f.text(std::move(path));
    if (!body) co_return std::nullopt;
    auto r = quorral_utils::json::from_str<state::MetricsHistoryResponse>(*body);
    if (!r) co_return std::nullopt;
    co_return std::move(r->buckets);
}

}  // namespace

namespace backend {
// Same parsing as step 5 of a pass, but with a Fetcher of its own whose 401 flag is discarded.
asio::awaitable<std::optional<std::int64_t>> query_points_balance(const AppData& app) {
    Fetcher f{app};
    auto doc = co_await f.object("/api/points/balance");
    if (!doc || !doc->is_object()) co_return std::nullopt;
    auto p = doc->find("points");
    if (p == doc->end()) co_return std::nullopt;
    co_return as_i64(*p);
}
}  // namespace backend

namespace connector {

// Any window not listed, "24H" included, falls to 24 hours in 60-minute buckets; "7D" gives 168
// hours in 1440-minute buckets.
std::pair<std::uint32_t, std::uint32_t> window_query(std::string_view w) {
    if (w == "1H") return {1, 5};
    if (w == "7D") return {168, 1440};
    if (w == "30D") return {720, 1440};
    return {24, 60};
}

// "1H" and "24H" stay fresh for 30 s, and every other string, unknown ones included, for 60 s.
std::uint64_t window_age_limit(std::string_view w) { return w == "1H" || w == "24H" ? 30 : 60; }

// The steps after the health check do not depend on each other's success: a failed fetch only
// leaves its fields untouched, and the pass goes on.
asio::awaitable<bool> run_pass(const AppData& app, std::string_view base) {
    auto& shared = *app.state;
    // 1. Health: an unhealthy backend skips the whole pass.
    bool ok = co_await healthy(app, base);
    (co_await shared.write())->backend_connected = ok;
    // Returning here also skips the login attempt, so no sign-in is tried while the backend is
    // unhealthy.
    if (!ok) co_return false;

    // 2. Login when a wallet session is open and no key is held.
    bool login = false;
    {
        auto st = co_await shared.read();
        // Login is tried only for an open wallet session without a key; after an external sign-in
        // session_active is false, so this never runs.
        login = !st->master_key && st->session_active;
    }
    if (login) {
        auto done = co_await backend::authenticate(app, std::string(base));
        if (done) {
            QU_LOG_INFO(LOG, "Authenticated with backend (master key obtained)");
            (co_await shared.write())->backend_connected = true;
        } else {
            // A failed login does not stop the pass; the later steps run without a key and the
            // next pass tries again.
            QU_LOG_DEBUG(LOG, "Backend auth failed: {}", done.error().display());
        }
    }
    // The key this pass uses; a 401 for it ends it (below).
    std::optional<std::string> key;
    {
        auto st = co_await shared.read();
        // The key is read after the login attempt, so a key obtained above counts as this pass's
        // key. This snapshot is compared at the end, so a key replaced during the pass is not
        // dropped for a 401 against the old one.
        key = st->master_key;
    }

    // 3. Purchase retries.
    co_await purchase_retries_step(app);

    Fetcher f{app};
    // 4. Credits.
    if (auto res = co_await backend::backend_get(app, "/api/credits/balance")) {
        // This step calls backend_get directly rather than through Fetcher, so the 401 is copied
        // into the flag by hand. credits_from_reply decides which replies yield a balance.
        if (res->status == 401) f.key_refused = true;
        if (auto credits = backend::credits_from_reply(*res)) {
            auto st = co_await shared.write();
            st->credits_balance = std::move(credits->first);
            st->special_credits = std::move(credits->second);
        }
    }

    // 5. Points.
    if (auto doc = co_await f.object("/api/points/balance"); doc && doc->is_object()) {
        auto p = doc->find("points");
        if (p != doc->end())
            if (auto points = as_i64(*p)) {
                auto st = co_await shared.write();
                // The old value is shifted into previous_points_balance before the new one is
                // stored, so the state holds both for one pass.
                st->previous_points_balance = st->points_balance;
                st->points_balance = *points;
            }
    }

    // 6. Credit history.
    if (auto doc = co_await f.object("/api/credits/history?limit=20"); doc && doc->is_object()) {
        auto txs = doc->find("transactions");
        if (txs != doc->end() && txs->is_array()) {
            std::vector<state::CreditTransactionEntry> list;
            // Entries rejected by credit_entry are dropped silently. The stored list is replaced
            // whole, so an empty array clears it.
            for (const auto& e : *txs)
                if (auto entry = credit_entry(e)) list.push_back(std::move(*entry));
            (co_await shared.write())->credit_transactions = std::move(list);
        }
    }

    // 7. News status.
    if (auto doc = co_await f.object("/api/feeds/news/status")) {
        // When the fetch fails nothing changes. When it succeeds, feeds_active is false unless
        // status is exactly "Active", a non-object answer included. hourly_cost keeps its old
        // value when absent.
        auto st = co_await shared.write();
        bool active = false;
        if (doc->is_object()) {
            auto s = doc->find("status");
            active = s != doc->end() && s->is_string() && s->get<std::string>() == "Active";
            if (auto c = doc->find("hourly_cost"); c != doc->end() && c->is_string())
                st->news_hourly_cost = c->get<std::string>();
        }
        st->feeds_active = active;
    }

    // 8. News items, only while the feed is active.
    bool feeds_active = (co_await shared.read())->feeds_active;
    // Read back from the state, so this is step 7's result, or the earlier value when step 7's
    // fetch failed. An inactive feed clears the stored items.
    if (feeds_active) {
        if (auto doc = co_await f.object("/api/feeds/news?limit=20"); doc && doc->is_object()) {
            auto items = doc->find("items");
            if (items != doc->end() && items->is_array()) {
                std::vector<state::NewsItem> list;
                for (const auto& e : *items) {
                    auto r = quorral_utils::json::from_str<state::NewsItem>(e.dump());
                    // A bad item is logged and skipped, and the rest still replace the stored
                    // list.
                    if (r)
                        list.push_back(std::move(*r));
                    else
                        QU_LOG_WARN(LOG, "Failed to deserialize news item: {}", r.error().message_or_placeholder());
                }
                (co_await shared.write())->news_items = std::move(list);
            }
        }
    } else {
        (co_await shared.write())->news_items.clear();
    }

    // 9. Domains.
    if (auto doc = co_await f.object("/api/domains"); doc && doc->is_object()) {
        // The optional tells a missing "domains" array, which keeps the stored list, from an empty
        // one, which clears it. The hourly cost is updated either way.
        std::optional<std::vector<state::DomainEntry>> list;
        if (auto d = doc->find("domains"); d != doc->end() && d->is_array()) {
            list.emplace();
            for (const auto& e : *d)
                if (auto entry = read_record<state::DomainEntry>(e)) list->push_back(std::move(*entry));
        }
        auto st = co_await shared.write();
        if (list) st->domains = std::move(*list);
        if (auto c = doc->find("hourly_cost"); c != doc->end() && c->is_string())
            st->domain_hourly_cost = c->get<std::string>();
    }

    // 10. Metrics summary.
    if (auto body = co_await f.text("/api/metrics/summary")) {
        // The summary is replaced only when the whole body parses; a partial parse keeps the old
        // one.
        if (auto m = quorral_utils::json::from_str<state::MetricsSummary>(*body))
            (co_await shared.write())->metrics = std::move(*m);
    }

    // 11. Metric histories: every 300 s, or every pass while the view is open.
    bool view_active = false;
    std::uint64_t last_fetched = 0;
    std::string window, stored_window;
    std::uint64_t window_fetched = 0;
    {
        auto st = co_await shared.read();
        view_active = st->metrics_view_active;
        last_fetched = st->metrics_time_series.last_fetched;
        window = st->settings.metrics_window;
        stored_window = st->metrics_time_series.window;
        window_fetched = st->metrics_time_series.window_last_fetched;
    }
    // Taken once and reused by step 12, so time spent fetching in step 11 does not count toward
    // the window's age.
    std::uint64_t now = quorral_utils::time::now_seconds();
    // For example, last_fetched=1000 and now=1250 give an age of 250 < 300, so this is skipped
    // unless the view is open. Either success stamps last_fetched, and only a failure of both
    // leaves it stale for a retry next pass.
    if (age(now, last_fetched) >= HISTORY_AGE_LIMIT || view_active) {
        if (auto b = co_await history(f, 1, 5)) {
            auto st = co_await shared.write();
            st->metrics_time_series.hourly_buckets = std::move(*b);
            st->metrics_time_series.last_fetched = quorral_utils::time::now_seconds();
        }
        if (auto b = co_await history(f, 24, 120)) {
            auto st = co_await shared.write();
            st->metrics_time_series.daily_buckets = std::move(*b);
            st->metrics_time_series.last_fetched = quorral_utils::time::now_seconds();
        }
    }

    // 12. The chosen window, only while the metrics view is open.
    if (view_active && !(window == stored_window && age(now, window_fetched) < window_age_limit(window))) {
        auto [period, bucket] = window_query(window);
        if (auto b = co_await history(f, period, bucket)) {
            auto st = co_await shared.write();
            st->metrics_time_series.window_buckets = std::move(*b);
            st->metrics_time_series.window = window;
            st->metrics_time_series.window_last_fetched = quorral_utils::time::now_seconds();
        }
    }

    // A key the backend refuses is never going to work again: for the local
    // wallet drop it so the next pass signs in afresh. An external wallet's
    // credential cannot be renewed here, so it stays until the user acts.
    if (f.key_refused && key) {
        auto st = co_await shared.write();
        // The key is dropped only if it is still the same key, for an open local session without
        // external_address.
        if (st->master_key == key && st->session_active && !st->external_address) {
            st->master_key.reset();
            st->backend_connected = false;
            QU_LOG_INFO(LOG, "Backend refused the master key; signing in again on the next pass");
        }
    }

    // 13. Wallet balances.
    co_await wallet::refresh_all_balances(shared);
    // True whenever the health check passed, even if every later fetch failed.
    co_return true;
}

}  // namespace connector

// The shared_ptr keeps the AppData alive for the whole loop. The backend URL is read once, so a
// change to it takes effect only after a restart.
asio::awaitable<void> backend_connector(std::shared_ptr<const AppData> app, std::chrono::milliseconds interval) {
    using namespace asio::experimental::awaitable_operators;
    QU_LOG_INFO(LOG, "Backend connector started");
    std::string url = backend::backend_url();
    QU_LOG_INFO(LOG, "Backend URL: {}", url);
    auto ex = co_await asio::this_coro::executor;
    // Passes run on a strand of their own: the wallet refresh fans its queries
    // out on the current executor, and those must not run on several threads.
    auto strand = asio::make_strand(ex);
    while (true) {
        // Awaiting the spawned pass means passes never overlap. The timer is armed after the pass,
        // so the interval counts from the end of one pass to the start of the next.
        bool full = co_await asio::co_spawn(strand, connector::run_pass(*app, url), asio::use_awaitable);
        asio::steady_timer timer(ex, interval);
        // The || operator runs all three waits, cancels the losers and returns a variant whose
        // index names the winner: 0 timer, 1 nudge, 2 shutdown.
        auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                              app->connector_nudge->notified() || app->shutdown->shutdown_signal->until(true));
        // A nudge only logs and falls through to the next pass, like the timer does.
        if (woke.index() == 1) {
            if (full)
                QU_LOG_DEBUG(LOG, "Backend connector nudged, syncing immediately");
            else
                QU_LOG_DEBUG(LOG, "Backend connector nudged (unhealthy, retrying now)");
        }
        if (woke.index() == 2) {
            QU_LOG_INFO(LOG, "Backend connector received shutdown signal");
            co_return;
        }
    }
}

}  // namespace vantelle_server
