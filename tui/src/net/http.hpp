// The client's door to the local server's REST API: a short-lived client per
// request, and every outcome either a value or one final error text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorral_utils/net/http.hpp"

namespace vantelle::http {

template <class T>
using Outcome = std::expected<T, std::string>;
using Token = std::optional<std::string>;

// What a request is sent with: the total time-out and the default headers.
struct Client {
    std::chrono::seconds timeout{0};
    quorral_utils::http::HeaderList headers;
};

Outcome<Client> http_client(std::uint64_t timeout_secs, const Token& token);

boost::asio::awaitable<Outcome<nlohmann::json>> api_get(Token token, std::string path, std::uint64_t timeout);
boost::asio::awaitable<Outcome<nlohmann::json>> api_post(Token token, std::string path, nlohmann::json body,
                                                         std::uint64_t timeout);
boost::asio::awaitable<Outcome<void>> api_post_ok(Token token, std::string path, nlohmann::json body,
                                                  std::uint64_t timeout);
boost::asio::awaitable<Outcome<void>> api_post_empty_ok(Token token, std::string path, std::uint64_t timeout);
boost::asio::awaitable<Outcome<void>> api_delete_ok(Token token, std::string path, std::uint64_t timeout);

// The error text of a reply whose status lies outside 200..299.
std::string extract_error(const quorral_utils::http::Response& reply);

struct InitSeed {
    std::string mnemonic;
    std::string address;
    std::string admin_token;
};
// A reply without a mnemonic or a token is a failure, never an empty success.
boost::asio::awaitable<Outcome<InitSeed>> try_init_seed(std::string passphrase, bool force);
boost::asio::awaitable<Outcome<bool>> check_wallets_exist();
// POST /api/wallet/unlock; the admin token of the session.
boost::asio::awaitable<Outcome<std::string>> try_unlock(std::string passphrase);

struct Session {
    std::string address;
    std::string admin_token;
};
// None when the server holds no session (401, 404, 409).
boost::asio::awaitable<Outcome<std::optional<Session>>> try_restore_external_session();

struct SendOutcome {
    std::string tx_hash;
};
boost::asio::awaitable<Outcome<SendOutcome>> try_send(Token token, std::string to_address, std::string token_symbol,
                                                      std::string amount);
// The toast text of a purchase reply (credited, pending, already processed).
struct PurchaseOutcome {
    std::string message;
    bool credited = false;
};
PurchaseOutcome describe_purchase(const nlohmann::json& reply);
boost::asio::awaitable<Outcome<PurchaseOutcome>> try_purchase_credits(Token token, std::string token_symbol,
                                                                      std::string amount, std::string chain);

struct Challenge {
    std::string nonce;
    std::string url;
};
boost::asio::awaitable<Outcome<Challenge>> try_webauth_challenge();
boost::asio::awaitable<Outcome<bool>> try_webauth_status(std::string nonce);
boost::asio::awaitable<Outcome<Session>> try_webauth_complete(std::string nonce);
// A nonce goes into a request path only when it is plain (letters, digits, "-", "_", ".", "~", at most 256).
bool nonce_is_plain(std::string_view nonce);

// "0x12345678...cdef" for texts longer than 14 bytes.
std::string truncated_hash(std::string_view hash);
// POST /api/wallet/refresh on its own task; failures only go to the log.
void fire_refresh_wallets(boost::asio::any_io_executor ex, Token token);

// True when the text says the request ran out of time (its outcome is then unknown).
bool is_timeout_text(std::string_view text);

}  // namespace vantelle::http
