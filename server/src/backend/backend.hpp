// The platform's backend: where it is, the shared client every backend call
// goes through, and the wallet-signature login that yields the master key.
#pragma once

#include "state/shared_fwd.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

#include <expected>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorral_utils/net/http.hpp"
#include "state/records.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::backend {

using quorral_utils::error::Result;
using quorral_utils::error::Status;

// The platform's own origin, used when no override is set.
inline constexpr std::string_view DEFAULT_BACKEND_URL = "https://api.vantelle.ai";

// VANTELLE_BACKEND_URL when set to valid UTF-8 (used exactly as set, even empty),
// else the built-in origin. Read on every call.
std::string backend_url();
// The proxy's base address: VANTELLE_NATIVE_BACKEND, same rule and default.
std::string native_backend_url();

// One path segment percent-encoded (everything but letters, digits and "-._~"),
// so text from a caller or the backend cannot add segments, a query or dot steps.
std::string path_segment(std::string_view text);
// 36 characters in the layout of a UUID (hex digits, "-" at 8, 13, 18 and 23).
bool is_webauth_nonce(std::string_view text);

// `base` without its trailing "/" characters, then `path` (which begins with "/").
std::string join_url(std::string_view base, std::string_view path);

// Total time of one backend request, connecting to reading the whole answer.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};

// The backend's login challenge; also read from [nonce, expires_at].
struct ChallengeResponse {
    std::string nonce;
    std::uint64_t expires_at = 0;  // read, not used
};
QU_JSON_RECORD(ChallengeResponse, field("nonce", &ChallengeResponse::nonce),
               field("expires_at", &ChallengeResponse::expires_at))

struct VerifyRequest {
    std::string address;
    std::string nonce;
    std::string signature;
};
QU_JSON_RECORD(VerifyRequest, field("address", &VerifyRequest::address), field("nonce", &VerifyRequest::nonce),
               field("signature", &VerifyRequest::signature))

struct VerifyResponse {
    std::string master_key;
};
QU_JSON_RECORD(VerifyResponse, field("master_key", &VerifyResponse::master_key))

// EIP-191 personal-message signature: "0x" and the 65 bytes r || s || v
// (v = 27 + recovery id, low s) in lower-case hex.
Result<std::string> sign_personal_message(std::string_view message, std::span<const std::uint8_t> secret_key);

// Backend calls go through the app's shared client (`AppData::http_client`).
// A backend call with the master key. Any status is a success here; the error
// is plain text: "master key not available — wallet must be unlocked" (nothing
// sent) or "backend request failed: " and the client's text.
inline constexpr std::string_view MASTER_KEY_MISSING = "master key not available \u2014 wallet must be unlocked";
using BackendReply = std::expected<quorral_utils::http::Response, std::string>;
boost::asio::awaitable<BackendReply> backend_get(const AppData& app, std::string path);
boost::asio::awaitable<BackendReply> backend_post(const AppData& app, std::string path, nlohmann::json body);

// The credit balance and special credits of a /api/credits/balance answer; none unless 2xx and well formed.
std::optional<std::pair<std::string, state::SpecialCredits>> credits_from_reply(
    const quorral_utils::http::Response& res);
// The credit balance and special credits from /api/credits/balance; none on any failure.
boost::asio::awaitable<std::optional<std::pair<std::string, state::SpecialCredits>>> query_credits_balance(
    const AppData& app);

// The wallet-signature login: challenge from the backend, the main wallet's
// signature of its nonce, the master key back into `master_key`. Needs an open
// session with the main wallet (wallet-0). `base` is the backend address; its
// trailing "/" are removed. A key for another main wallet than the one that
// signed (the session changed meanwhile) is not stored.
boost::asio::awaitable<Status> authenticate(const AppData& app, std::string base);

}  // namespace vantelle_server::backend
