/*
 * Keeps the registry of running tunnel tasks and the reconnect loop each task runs. `stop_tunnel`
 * removes an entry and aborts its task; `run_tunnel` checks under the read lock, before and after
 * each delay, that its entry is still there, so removing the entry also ends a loop the abort did
 * not reach. `read_tunnel_grant` parses the backend's tunnel-token answer for the connect route,
 * while the loop does its own lighter parse when refreshing the token.
 */
#include "domains/lifecycle.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "domains/tunnel.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"

namespace vantelle_server::domains {

namespace asio = boost::asio;
constexpr const char* LOG = "vantelle_server::domains";

std::shared_ptr<TunnelMap> new_tunnel_map() { return std::make_shared<TunnelMap>(); }

// count 0 gives 1, 1 gives 2, 5 gives 32, and 6 or more give 60 (2^6 = 64 would pass the cap); the
// early branch also keeps the shift below 32 bits.
std::uint32_t reconnect_delay_secs(std::uint32_t count) { return count >= 6 ? 60 : std::min(60u, 1u << count); }

asio::awaitable<bool> stop_tunnel(TunnelMap& tunnels, const std::string& domain_id, std::string_view log_format) {
    // The write lock is held across abort, log and erase, so no reader sees an entry whose task
    // was already told to stop.
    auto map = co_await tunnels.entries.write();
    auto it = map->find(domain_id);
    if (it == map->end()) co_return false;
    // Only posts a cancellation to the task's strand; the task may still run until its next
    // suspension point, where the registration check also ends it.
    it->second.task.abort();
    QU_LOG_INFO(LOG, fmt::runtime(log_format), it->second.subdomain);
    map->erase(it);
    co_return true;
}

std::expected<TunnelGrant, GrantRefusal> read_tunnel_grant(std::string_view body) {
    // Parsed without exceptions; invalid JSON becomes null, so every member lookup below returns
    // nullptr and the result is the 500 token refusal.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) doc = nlohmann::json();
    auto member = [&](const char* key) -> const nlohmann::json* {
        if (!doc.is_object()) return nullptr;
        auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    };
    TunnelGrant grant;
    auto* token = member("tunnel_token");
    if (!token || !token->is_string())
        return std::unexpected(GrantRefusal{500, "backend did not return a tunnel token"});
    grant.token = token->get<std::string>();
    auto* sub = member("subdomain");
    // A missing or non-string subdomain does not refuse the grant; it is shown as "unknown".
    grant.subdomain = sub && sub->is_string() ? sub->get<std::string>() : "unknown";
    auto* port = member("local_port");
    // Negative numbers and fractions such as -1 or 8080.5 are not unsigned and give the 400
    // refusal.
    if (!port || !port->is_number_unsigned())
        return std::unexpected(GrantRefusal{400, "no port assigned to this domain"});
    // A port the backend cannot mean is refused rather than cut to 16 bits.
    if (port->get<std::uint64_t>() > 65535) return std::unexpected(GrantRefusal{400, "assigned port is out of range"});
    grant.local_port = std::uint16_t(port->get<std::uint64_t>());
    return grant;
}

namespace {

asio::awaitable<bool> registered(TunnelMap& tunnels, const std::string& domain_id) {
    auto map = co_await tunnels.entries.read();
    co_return map->contains(domain_id);
}

}  // namespace

asio::awaitable<void> run_tunnel(std::shared_ptr<const AppData> app, std::string domain_id, std::string subdomain,
                                 std::uint16_t local_port, std::string token, std::string base_url) {
    std::shared_ptr<TunnelMap> tunnels = app->tunnels;
    std::uint32_t count = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        // A true result resets the count, so the next delay is 2 seconds (count becomes 1) however
        // many failures came before.
        bool connected = co_await run_tunnel_once(subdomain, local_port, token, base_url);
        if (connected) count = 0;
        ++count;
        // With only false results the count reaches 11 after eleven sessions, so there are ten
        // waits: 2, 4, 8, 16, 32, then 60 five times.
        if (count > MAX_RECONNECT_ATTEMPTS) {
            QU_LOG_ERROR(LOG, "Tunnel for '{}' exhausted {} reconnect attempts, giving up", subdomain,
                         MAX_RECONNECT_ATTEMPTS);
            // Removing its own entry lets the status route stop listing it and lets a new connect
            // start a task.
            auto map = co_await tunnels->entries.write();
            map->erase(domain_id);
            co_return;
        }
        bool still = co_await registered(*tunnels, domain_id);
        if (!still) {
            QU_LOG_INFO(LOG, "Tunnel for '{}' removed from map, stopping reconnect", subdomain);
            co_return;
        }
        std::uint32_t delay = reconnect_delay_secs(count);
        QU_LOG_INFO(LOG, "Tunnel for '{}' reconnecting in {}s (attempt {}/{})", subdomain, delay, count,
                    MAX_RECONNECT_ATTEMPTS);
        // The delay is counted in units of `second`; with the default 1000 ms a delay of 32 waits
        // 32 seconds.
        timer.expires_after(tunnels->second * delay);
        // as_tuple turns the wait's error code into a value, so an early wake falls through to the
        // registration check below.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // Checked again after the wait, so a disconnect during the delay ends the loop before the
        // backend is asked for a token.
        still = co_await registered(*tunnels, domain_id);
        if (!still) co_return;

        auto reply = co_await backend::backend_post(*app, "/api/domains/" + domain_id + "/tunnel-token",
                                                    nlohmann::json::object());
        if (!reply || reply->status < 200 || reply->status > 299) {
            QU_LOG_ERROR(LOG, "Failed to refresh tunnel token for '{}'", subdomain);
            // Continuing retries the next session with the old token, and that session counts as
            // another attempt.
            continue;
        }
        auto doc = nlohmann::json::parse(reply->body, nullptr, false);
        if (doc.is_discarded()) continue;
        if (!doc.is_object() || !doc.contains("tunnel_token") || !doc["tunnel_token"].is_string()) {
            QU_LOG_ERROR(LOG, "No tunnel_token in refresh response for '{}'", subdomain);
            continue;
        }
        // Only the next session uses the new token.
        token = doc["tunnel_token"].get<std::string>();
    }
}

}  // namespace vantelle_server::domains
