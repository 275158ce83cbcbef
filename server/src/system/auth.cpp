/*
 * Mints, checks and revokes admin bearer tokens, and guards endpoints with them. Each token is 64
 * hex characters built from libsodium randomness. bearer_token reads the token from the
 * Authorization header, and it is compared with the state's admin_tokens under the read lock.
 * revoke removes the presented token under the write lock.
 */
#include "system/auth.hpp"

#include <sodium.h>

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::auth {
namespace {
constexpr const char* LOG = "vantelle_server::auth";
}  // namespace

std::string generate_admin_token() {
    static std::once_flag sodium_ready;
    // call_once makes sodium_init run a single time per process, before any random bytes are
    // drawn.
    std::call_once(sodium_ready, [] {
        // sodium_init only fails when the OS cannot provide randomness; a token
        // must never be minted from anything weaker.
        if (sodium_init() < 0) std::abort();
    });
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        // Each byte becomes two lowercase hex digits, high nibble first: 0xa7 gives "a7", so 32
        // bytes give 64 characters.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0f]);
    }
    sodium_memzero(bytes.data(), bytes.size());
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Lengths are compared first. Only texts of equal length reach sodium_memcmp, which compares
    // the contents without stopping at the first difference. Empty texts skip the call.
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::optional<std::string_view> bearer_token(const http::Request& request) {
    const std::string* value = request.header("authorization");
    if (!value || value->empty()) return std::nullopt;
    // A control byte other than tab, or any byte above 0x7e, rejects the whole header.
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    constexpr std::string_view prefix = "Bearer ";
    // The scheme must be exactly "Bearer", with that case and one space after it.
    if (!std::string_view(*value).starts_with(prefix)) return std::nullopt;
    std::string_view token = std::string_view(*value).substr(prefix.size());
    if (token.empty()) return std::nullopt;
    return token;
}

boost::asio::awaitable<http::Outcome<void>> require_admin(const http::Request& request, const AppData& app) {
    auto guard = co_await app.state->read();
    co_return require_auth(request, guard->admin_tokens);
}

boost::asio::awaitable<http::Outcome<void>> native_access(const http::Request& request, const AppData& app) {
    auto st = co_await app.state->read();
    auto token = app.web_session_token ? app.web_session_token() : std::nullopt;
    // A web session token is enough when no seed exists yet or a wallet session is open; otherwise
    // an admin token is required.
    if (token && (!wallet::seed_exists() || st->session_active)) co_return http::Outcome<void>{};
    co_return require_auth(request, st->admin_tokens);
}

boost::asio::awaitable<http::Reply> me(http::Request& request, const AppData& app) {
    if (auto ok = co_await require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    co_return http::Response::json(200, nlohmann::json{{"caller", "admin"}, {"permissions", "all"}});
}

boost::asio::awaitable<http::Reply> revoke(http::Request& request, const AppData& app) {
    auto token = bearer_token(request);
    // A missing or malformed header is refused before any lock is taken.
    if (!token) co_return http::failure(unauthorized(MISSING_HEADER));
    auto guard = co_await app.state->write();
    bool revoked = remove_token(guard->admin_tokens, *token);
    if (revoked)
        QU_LOG_INFO(LOG, "Admin session token revoked");
    else
        QU_LOG_WARN(LOG, "Revoke requested for unknown token");
    // An unknown token still gets a 200 response, with "revoked" set to false.
    co_return http::Response::json(200, nlohmann::json{{"revoked", revoked}, {"status", "ok"}});
}

}  // namespace vantelle_server::auth
