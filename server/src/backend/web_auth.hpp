// The main wallet's web session with the backend (the `vtl_web` cookie) and
// the route that tells the server whose session the store holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
namespace proxy {
class WebSessionStore;
}
}  // namespace vantelle_server

namespace vantelle_server::web_auth {

struct WebauthChallenge {
    std::string nonce;
};
QU_JSON_RECORD(WebauthChallenge, field("nonce", &WebauthChallenge::nonce))

struct WebauthSubmit {
    std::string address;
    std::string nonce;
    std::string signature;
};
QU_JSON_RECORD(WebauthSubmit, field("address", &WebauthSubmit::address), field("nonce", &WebauthSubmit::nonce),
               field("signature", &WebauthSubmit::signature))

struct SessionAddressRequest {
    std::string address;
    std::optional<std::string> mode;
};
QU_JSON_RECORD(SessionAddressRequest, field("address", &SessionAddressRequest::address),
               field("mode", &SessionAddressRequest::mode))

// After a local wallet session opened: the stored external session ends; with
// a web-session file, the stored web session is reused when the backend still
// accepts it, else a new one is minted with the main wallet's key. Failures
// are logged only.
// Without a store (tests that build no app) only the session file goes.
boost::asio::awaitable<void> mint_and_store_for_main(const AppData& app);

// GET /api/web/dashboard with the cookie answers 2xx.
boost::asio::awaitable<bool> validate_web_session(const AppData& app, std::string token);
// Challenge, signature, submission and token: the new session token.
boost::asio::awaitable<quorral_utils::error::Result<std::string>> mint_web_session(
    const AppData& app, std::string address, std::span<const std::uint8_t> secret_key);
// The token of a Set-Cookie value that begins with "vtl_web=", when not empty.
std::optional<std::string> extract_session_cookie(std::string_view set_cookie);

// True when every byte is a tab or visible ASCII (safe as a header value).
bool is_header_text(std::string_view value);

// POST /api/native/session
boost::asio::awaitable<http::Reply> set_session_address(http::Request& request, const AppData& app);

}  // namespace vantelle_server::web_auth
