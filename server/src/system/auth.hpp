// Admin tokens: the local clients' proof that they opened the wallet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::auth {

// 32 bytes from the OS random source as 64 lower-case hex characters.
std::string generate_admin_token();

// Equal bytes, compared in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// Membership by exact bytes, comparing against every token in constant time
// so response timing tells nothing about how much of a guess was right.
template <class Tokens>
const std::string* find_token(const Tokens& tokens, std::string_view candidate) {
    const std::string* found = nullptr;
    for (const auto& t : tokens)
        if (constant_time_equal(t, candidate)) found = &t;
    return found;
}
template <class Tokens>
bool token_matches(const Tokens& tokens, std::string_view candidate) {
    return find_token(tokens, candidate) != nullptr;
}
// Removes the token if present; true when it was there.
template <class Tokens>
bool remove_token(Tokens& tokens, std::string_view candidate) {
    const std::string* found = find_token(tokens, candidate);
    if (!found) return false;
    tokens.erase(std::string(*found));
    return true;
}

// The token of a well-formed "Authorization: Bearer <token>" header, or none.
std::optional<std::string_view> bearer_token(const http::Request& request);

// 401 {"error":{"code":"unauthorized","message":...,"type":"auth_error"}}
inline http::Error unauthorized(std::string_view message) {
    return http::Error{401, std::string(message), http::Error::Form::Auth};
}

inline constexpr std::string_view MISSING_HEADER = "missing or invalid Authorization header";
inline constexpr std::string_view INVALID_KEY = "invalid or expired API key";

// Success, or the 401 for a request without one of `tokens` (the caller holds the state lock).
template <class Tokens>
http::Outcome<void> require_auth(const http::Request& request, const Tokens& tokens) {
    auto token = bearer_token(request);
    if (!token) return http::failure(unauthorized(MISSING_HEADER));
    if (!token_matches(tokens, *token)) return http::failure(unauthorized(INVALID_KEY));
    return {};
}

// The admin-token check of every route that needs one, under its own read acquisition.
boost::asio::awaitable<http::Outcome<void>> require_admin(const http::Request& request, const AppData& app);

// The check of the desktop host's native routes (mining, boxes): a backend web
// session with no seed file, or with an open wallet session, lets it in without
// an admin token; otherwise the admin token decides.
boost::asio::awaitable<http::Outcome<void>> native_access(const http::Request& request, const AppData& app);

// GET /api/v1/me and POST /api/auth/revoke.
boost::asio::awaitable<http::Reply> me(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> revoke(http::Request& request, const AppData& app);

}  // namespace vantelle_server::auth
