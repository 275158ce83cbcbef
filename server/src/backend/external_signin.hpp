// Signing in with a wallet this server does not hold: the backend issues a
// login link, the user signs there, and the server installs the credential.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::web_auth {

struct ExternalChallenge {
    std::string nonce;
    std::string url;
};
QU_JSON_RECORD(ExternalChallenge, field("nonce", &ExternalChallenge::nonce), field("url", &ExternalChallenge::url))

struct ExternalToken {
    std::string token;
    std::string address;
};
QU_JSON_RECORD(ExternalToken, field("token", &ExternalToken::token), field("address", &ExternalToken::address))

// POST /api/native/webauth/challenge, GET .../{nonce}/status, POST .../{nonce}/complete
boost::asio::awaitable<http::Reply> external_challenge(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> external_status(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> external_complete(http::Request& request, const AppData& app);

}  // namespace vantelle_server::web_auth
