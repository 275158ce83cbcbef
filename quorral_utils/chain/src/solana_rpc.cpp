/*
 * Implements a Solana JSON-RPC client that posts requests through an HTTP client and picks fields
 * out of the raw JSON replies by hand. call is the single entry point. It numbers each request,
 * turns a reply's error member into a failure carrying code and message, and otherwise returns the
 * result member. The typed methods build their parameter arrays with helpers outside the
 * coroutines, each asking for confirmed commitment, and read the result through member, which
 * yields null for a missing key or a non-object. first_token_account reads the first entry of a
 * getTokenAccountsByOwner result and can also be used on its own.
 */
#include "quorral_utils/chain/solana_rpc.hpp"

#include <limits>

#include <sodium.h>

namespace quorral_utils::solana {

namespace asio = boost::asio;
using error::KrelError;
using nlohmann::json;

namespace {
KrelError plain(std::string message) { return KrelError::from_message(std::move(message)); }

// Every field access goes through here. It returns nullptr when v is not an object or lacks the
// key, so a chain of lookups needs a single null check at its end.
const json* member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// A non-negative integer, whether stored signed or unsigned.
std::optional<std::uint64_t> non_negative(const json* v) {
    // Floats, strings, booleans and missing values are all rejected.
    if (!v || !v->is_number_integer()) return std::nullopt;
    // nlohmann stores non-negative integers read from text as unsigned, so values above INT64_MAX
    // arrive on this branch; negative ones take the signed branch and are refused.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

// The error member's code when it is an integer within i64, otherwise 0.
std::int64_t error_code_of(const json* e) {
    const json* code = e ? member(*e, "code") : nullptr;
    if (!code) return 0;
    if (code->is_number_unsigned()) {
        auto u = code->get<std::uint64_t>();
        // Codes above INT64_MAX become 0 rather than wrapping to a negative number.
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                         : 0;
    }
    // Signed codes, including negative ones such as -32602, pass through unchanged.
    if (code->is_number_integer()) return code->get<std::int64_t>();
    return 0;
}

// Unsigned decimal with one optional leading "+"; anything else reads as 0.
std::uint64_t decimal_or_zero(const json* v) {
    // A JSON number, a sign other than one leading "+", any non-digit or an overflow all give 0
    // rather than an error.
    if (!v || !v->is_string()) return 0;
    std::string_view s = v->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Overflow test before multiplying. For "18446744073709551616" the last step has out =
        // 1844674407370955161 and d = 6, and (UINT64_MAX − 6) / 10 = 1844674407370955160, so it
        // returns 0. "…615" passes with d = 5.
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        out = out * 10 + d;
    }
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // sodium_base64_ENCODED_LEN counts a terminating NUL, so the buffer is one byte longer than
    // the text; 3 bytes need 4 characters plus the NUL, 5 in all.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Parameter builders stay out of the coroutines: g++ 12 miscompiles braced
// initialiser lists inside them.
json confirmed() { return json{{"commitment", "confirmed"}}; }
// getLatestBlockhash takes one config object: [{"commitment":"confirmed"}].
json blockhash_params() { return json::array({confirmed()}); }
// The signed bytes are sent base64-encoded, matching the encoding field that accompanies them.
json send_params(std::span<const std::uint8_t> wire) {
    // Preflight stays on: the node simulates before it accepts.
    return json::array(
        {base64(wire), {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}, {"skipPreflight", false}}});
}
json balance_params(std::string address) { return json::array({std::move(address), confirmed()}); }
// Filters by mint and asks for jsonParsed encoding, which is what gives first_token_account the
// account.data.parsed.info.tokenAmount path to walk.
json token_params(std::string owner, std::string mint) {
    return json::array(
        {std::move(owner), {{"mint", std::move(mint)}}, {{"commitment", "confirmed"}, {"encoding", "jsonParsed"}}});
}
}  // namespace

SolanaRpcClient SolanaRpcClient::with_timeout(std::string_view url, std::uint64_t timeout_secs) {
    return SolanaRpcClient(http::HttpClient::with_timeout(url, timeout_secs));
}

asio::awaitable<Result<json>> SolanaRpcClient::call(std::string method, json params) {
    RpcRequest req{"2.0", method, std::move(params), next_id_.fetch_add(1)};
    // The reply is kept as raw JSON so that both the error and the result member can be inspected
    // without a fixed schema.
    auto posted = co_await http_.post<json>("", req);
    if (!posted) co_return error::fail(std::move(posted.error()));
    const json& reply = *posted;
    // An error member wins even if a result is also present. A non-string message becomes
    // "unknown" and an unusable code becomes 0.
    if (const json* e = member(reply, "error")) {
        const json* m = member(*e, "message");
        std::string text = m && m->is_string() ? m->get<std::string>() : "unknown";
        co_return error::fail(
            error::err("RPC error in " + method + " (" + std::to_string(error_code_of(e)) + "): " + text));
    }
    // A present result is returned even when it is JSON null; only an absent key is a failure.
    if (const json* r = member(reply, "result")) co_return *r;
    co_return error::fail(plain("RPC response for " + method + " missing result"));
}

asio::awaitable<Result<std::string>> SolanaRpcClient::get_latest_blockhash() {
    auto result = co_await call("getLatestBlockhash", blockhash_params());
    if (!result) co_return error::fail(std::move(result.error()));
    // The hash sits under result.value.blockhash; a missing level at either step ends in the same
    // failure.
    const json* value = member(*result, "value");
    const json* hash = value ? member(*value, "blockhash") : nullptr;
    if (!hash || !hash->is_string()) co_return error::fail(plain("getLatestBlockhash response missing blockhash"));
    co_return hash->get<std::string>();
}

asio::awaitable<Result<std::string>> SolanaRpcClient::send_transaction(std::span<const std::uint8_t> wire) {
    auto result = co_await call("sendTransaction", send_params(wire));
    if (!result) co_return error::fail(std::move(result.error()));
    // The signature string is returned as the node gave it.
    if (!result->is_string()) co_return error::fail(plain("sendTransaction response missing signature"));
    co_return result->get<std::string>();
}

asio::awaitable<Result<std::uint64_t>> SolanaRpcClient::get_balance_lamports(std::string address) {
    auto result = co_await call("getBalance", balance_params(std::move(address)));
    if (!result) co_return error::fail(std::move(result.error()));
    // result.value must be a non-negative integer; a missing, negative or non-integer value fails.
    auto value = non_negative(member(*result, "value"));
    if (!value) co_return error::fail(plain("getBalance response missing value"));
    co_return *value;
}

asio::awaitable<Result<std::optional<std::pair<std::string, TokenAccountBalance>>>> SolanaRpcClient::get_token_account(
    std::string owner, std::string mint) {
    auto result = co_await call("getTokenAccountsByOwner", token_params(std::move(owner), std::move(mint)));
    if (!result) co_return error::fail(std::move(result.error()));
    // Holding no account for the mint is not an error: the call succeeds with nullopt.
    co_return first_token_account(*result);
}

std::optional<std::pair<std::string, TokenAccountBalance>> first_token_account(const json& result) {
    const json* value = member(result, "value");
    // Only the first listed account is used, even when the owner holds several for this mint.
    if (!value || !value->is_array() || value->empty()) return std::nullopt;
    const json& first = (*value)[0];
    const json* pubkey = member(first, "pubkey");
    // A missing or non-string pubkey gives an empty address instead of rejecting the entry.
    std::string address = pubkey && pubkey->is_string() ? pubkey->get<std::string>() : std::string();
    const json* at = &first;
    // Descends one level per key; any missing level makes the whole entry count as absent.
    for (const char* key : {"account", "data", "parsed", "info", "tokenAmount"}) {
        at = member(*at, key);
        if (!at) return std::nullopt;
    }
    TokenAccountBalance b;
    // A malformed or missing amount reads as 0 rather than failing the lookup.
    b.raw_amount = decimal_or_zero(member(*at, "amount"));
    // Only the low byte is kept, so 300 would become 44. When decimals is absent or negative, the
    // field keeps whatever TokenAccountBalance default-initialises it to.
    if (auto decimals = non_negative(member(*at, "decimals"))) b.decimals = static_cast<std::uint8_t>(*decimals & 0xff);
    const json* ui = member(*at, "uiAmountString");
    // A missing display string shows as "0" whatever raw_amount holds.
    b.display_amount = ui && ui->is_string() ? ui->get<std::string>() : "0";
    return std::make_pair(std::move(address), std::move(b));
}

}  // namespace quorral_utils::solana
