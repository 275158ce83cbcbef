// The background task that keeps the state in step with the backend: health,
// login, purchases, credits, points, history, news, domains, metrics, and the
// wallet balances, every 10 seconds or at once when nudged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace vantelle_server {

struct AppData;

inline constexpr std::chrono::milliseconds CONNECTOR_INTERVAL{10'000};

// Runs until the app's shutdown signal turns true (looked at only between
// passes), woken early by its connector nudge. `interval` is the pause between
// passes; tests shorten it.
boost::asio::awaitable<void> backend_connector(std::shared_ptr<const AppData> app,
                                               std::chrono::milliseconds interval = CONNECTOR_INTERVAL);

namespace connector {
// One pass; false when the health check failed and the rest was skipped.
boost::asio::awaitable<bool> run_pass(const AppData& app, std::string_view base);

// Period in hours and bucket size in minutes of a metrics window ("1H", "7D", ...).
std::pair<std::uint32_t, std::uint32_t> window_query(std::string_view window);
// Seconds a stored window history stays fresh.
std::uint64_t window_age_limit(std::string_view window);
}  // namespace connector

namespace backend {
// GET /api/points/balance: the "points" integer of a 2xx JSON answer, else none.
boost::asio::awaitable<std::optional<std::int64_t>> query_points_balance(const AppData& app);
}  // namespace backend

}  // namespace vantelle_server
