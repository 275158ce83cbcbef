/*
 * Wraps the local server's REST API in coroutines that each return either a value or one error
 * text. Every call builds a fresh Client with http_client and sends one request through exchange.
 * Then json_call, ok_call or the try_ function itself judges the status before text_member picks
 * fields from the JSON. Replies outside 200..299 become text through extract_error. Webauth nonces
 * are checked by nonce_is_plain and percent-encoded before they enter a path, and
 * fire_refresh_wallets sends its request detached so its caller does not wait.
 */
#include "net/http.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/endpoints.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/text.hpp"

namespace vantelle::http {

namespace asio = boost::asio;
namespace qh = quorral_utils::http;

namespace {
constexpr const char* kLog = "vantelle::http";

// Yields an empty string when the value is not an object, lacks the key or holds a non-string
// there, so callers treat an empty result as a missing field.
std::string text_member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// One exchange: the reply, or "Server unreachable: {}" when none came.
asio::awaitable<Outcome<qh::Response>> exchange(const Client& client, qh::Method method, const std::string& path,
                                                std::optional<nlohmann::json> body) {
    qh::Request req;
    req.method = method;
    // The path is appended as given, so every caller passes it with its leading slash.
    req.url = endpoints::api_base() + path;
    req.headers = client.headers;
    // Client keeps whole seconds while the request takes milliseconds, so 30 becomes 30000.
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(client.timeout);
    if (body) {
        req.body = body->dump();
        // The content type goes out only with a body, so bodiless POSTs and GETs carry no
        // Content-Type.
        req.headers.push_back({"Content-Type", "application/json"});
    }
    auto reply = co_await qh::request(std::move(req));
    // Only a transport failure ends here; any HTTP status, error or not, is returned for the
    // caller to judge.
    if (!reply) co_return std::unexpected("Server unreachable: " + std::string(reply.error().message_or_placeholder()));
    co_return std::move(*reply);
}

asio::awaitable<Outcome<nlohmann::json>> json_call(Token token, qh::Method method, std::string path,
                                                   std::optional<nlohmann::json> body, std::uint64_t timeout) {
    // A token holding control characters fails here, before anything is sent.
    auto client = http_client(timeout, token);
    if (!client) co_return std::unexpected(client.error());
    auto reply = co_await exchange(*client, method, path, std::move(body));
    if (!reply) co_return std::unexpected(reply.error());
    // The status is checked before the body, so an error reply yields the server's message rather
    // than a decoding error.
    if (reply->status < 200 || reply->status > 299) co_return std::unexpected(extract_error(*reply));
    // A body that failed to arrive is reported apart from a body that arrived but is not JSON.
    if (reply->body_error)
        co_return std::unexpected("Invalid response: " + std::string(reply->body_error->message_or_placeholder()));
    // With exceptions off, invalid JSON gives a discarded value instead of throwing, and an empty
    // body counts as invalid.
    auto v = nlohmann::json::parse(reply->body, nullptr, false);
    if (v.is_discarded()) co_return std::unexpected(std::string("Invalid response: error decoding response body"));
    co_return v;
}

asio::awaitable<Outcome<void>> ok_call(Token token, qh::Method method, std::string path,
                                       std::optional<nlohmann::json> body, std::uint64_t timeout) {
    auto client = http_client(timeout, token);
    if (!client) co_return std::unexpected(client.error());
    auto reply = co_await exchange(*client, method, path, std::move(body));
    if (!reply) co_return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299) co_return std::unexpected(extract_error(*reply));
    // The reply body is never read, so any 2xx reply counts as success whatever it holds.
    co_return Outcome<void>{};
}

// Percent-encodes every byte except ASCII letters, digits and "-_.~". A space (0x20) becomes "%20"
// and "/" becomes "%2F", so a value can never add a path step.
std::string encode_path_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low nibble, in upper-case hex.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The seconds become the request time-out in exchange; with no token the client carries no headers
// at all.
Outcome<Client> http_client(std::uint64_t timeout_secs, const Token& token) {
    Client c;
    c.timeout = std::chrono::seconds(timeout_secs);
    if (token) {
        std::string value = "Bearer " + *token;
        // Checks the whole header value: bytes below 0x20 other than tab are refused, as is DEL,
        // while bytes from 0x80 up pass.
        for (unsigned char ch : value)
            if ((ch < 0x20 && ch != '\t') || ch == 0x7f)
                return std::unexpected(std::string("Invalid token header: failed to parse header value"));
        c.headers.push_back({"Authorization", std::move(value)});
    }
    return c;
}

// These wrappers only fix the method and the body; json_call parses the reply as JSON, while
// ok_call only checks the status.
asio::awaitable<Outcome<nlohmann::json>> api_get(Token token, std::string path, std::uint64_t timeout) {
    return json_call(std::move(token), qh::Method::Get, std::move(path), std::nullopt, timeout);
}
asio::awaitable<Outcome<nlohmann::json>> api_post(Token token, std::string path, nlohmann::json body,
                                                  std::uint64_t timeout) {
    return json_call(std::move(token), qh::Method::Post, std::move(path), std::move(body), timeout);
}
asio::awaitable<Outcome<void>> api_post_ok(Token token, std::string path, nlohmann::json body, std::uint64_t timeout) {
    return ok_call(std::move(token), qh::Method::Post, std::move(path), std::move(body), timeout);
}
asio::awaitable<Outcome<void>> api_post_empty_ok(Token token, std::string path, std::uint64_t timeout) {
    return ok_call(std::move(token), qh::Method::Post, std::move(path), std::nullopt, timeout);
}
asio::awaitable<Outcome<void>> api_delete_ok(Token token, std::string path, std::uint64_t timeout) {
    return ok_call(std::move(token), qh::Method::Delete, std::move(path), std::nullopt, timeout);
}

// Picks, in order: the string "error" member of a JSON object body; else the status text, " - "
// and the raw body; else "HTTP " and the status text. A 500 with body "oops" gives the status text
// plus " - oops", and one with {"error":"locked"} gives just "locked".
std::string extract_error(const qh::Response& reply) {
    // A body that failed to arrive is treated as empty, which leads to the last case.
    std::string body = reply.body_error ? std::string() : reply.body;
    body = quorral_utils::text::to_lossy(body);  // invalid sequences become U+FFFD, byte by byte
    std::string status = qh::status_text(reply.status);
    auto v = nlohmann::json::parse(body, nullptr, false);
    if (!v.is_discarded() && v.is_object()) {
        auto it = v.find("error");
        if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
    if (!body.empty()) return status + " - " + body;
    return "HTTP " + status;
}

asio::awaitable<Outcome<InitSeed>> try_init_seed(std::string passphrase, bool force) {
    nlohmann::json body = {{"force", force}, {"passphrase", std::move(passphrase)}};
    auto v = co_await api_post(std::nullopt, "/api/wallet/init-seed", std::move(body), 30);
    // Overwrites whatever the local string still holds, whether or not the request succeeded.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (!v) co_return std::unexpected(v.error());
    InitSeed out{text_member(*v, "mnemonic"), text_member(*v, "address"), text_member(*v, "admin_token")};
    // The address may be empty; only the mnemonic and the token are required.
    if (out.mnemonic.empty() || out.admin_token.empty())
        co_return std::unexpected(std::string("Invalid response: no seed phrase or admin token in the reply"));
    co_return out;
}

asio::awaitable<Outcome<bool>> check_wallets_exist() {
    auto v = co_await api_get(std::nullopt, "/api/wallet/exists", 5);
    if (!v) co_return std::unexpected(v.error());
    // A non-object reply, or a missing or non-boolean has_wallets, reads as no wallets rather than
    // as an error.
    if (!v->is_object()) co_return false;
    auto it = v->find("has_wallets");
    co_return it != v->end() && it->is_boolean() && it->get<bool>();
}

asio::awaitable<Outcome<std::string>> try_unlock(std::string passphrase) {
    nlohmann::json body = {{"passphrase", passphrase}};
    // The body already holds its own copy of the passphrase, so this zeroes only the local one.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    auto v = co_await api_post(std::nullopt, "/api/wallet/unlock", std::move(body), 30);
    if (!v) co_return std::unexpected(v.error());
    std::string token = text_member(*v, "admin_token");
    if (token.empty()) co_return std::unexpected(std::string("Invalid response: no admin token in the reply"));
    co_return token;
}

asio::awaitable<Outcome<std::optional<Session>>> try_restore_external_session() {
    auto client = http_client(15, std::nullopt);
    if (!client) co_return std::unexpected(client.error());
    // Uses exchange directly because 401, 404 and 409 must become "no session" instead of errors.
    auto reply = co_await exchange(*client, qh::Method::Post, "/api/native/webauth/restore", std::nullopt);
    if (!reply) co_return std::unexpected(reply.error());
    unsigned st = reply->status;
    if (st == 401 || st == 404 || st == 409) co_return std::optional<Session>{};
    if (st < 200 || st > 299) co_return std::unexpected(extract_error(*reply));
    // A body that failed to arrive parses as empty and so is reported as undecodable.
    auto v = nlohmann::json::parse(reply->body_error ? std::string() : reply->body, nullptr, false);
    if (v.is_discarded()) co_return std::unexpected(std::string("Invalid response: error decoding response body"));
    // A missing address is allowed; a missing admin token is not.
    Session s{text_member(v, "address"), text_member(v, "admin_token")};
    if (s.admin_token.empty()) co_return std::unexpected(std::string("Invalid response: no admin token in the reply"));
    co_return std::optional<Session>(std::move(s));
}

asio::awaitable<Outcome<SendOutcome>> try_send(Token token, std::string to_address, std::string token_symbol,
                                               std::string amount) {
    nlohmann::json body = {{"amount", amount}, {"to_address", to_address}, {"token", token_symbol}};
    auto v = co_await api_post(std::move(token), "/api/wallet/send", std::move(body), 90);
    if (!v) co_return std::unexpected(v.error());
    // tx_hash is not required, so a reply without one gives an empty hash.
    co_return SendOutcome{text_member(*v, "tx_hash")};
}

// A string amount_credited marks a credited purchase: {"amount_credited":"5","new_balance":"12"}
// gives "Purchased $5 credits (balance: $12)" with credited true. Otherwise status and note choose
// the text, and credited is false.
PurchaseOutcome describe_purchase(const nlohmann::json& reply) {
    auto credited = reply.is_object() ? reply.find("amount_credited") : reply.end();
    if (reply.is_object() && credited != reply.end() && credited->is_string()) {
        std::string balance = text_member(reply, "new_balance");
        // A new_balance that is missing or not a string shows as "0"; one that is an empty string
        // stays empty.
        if (balance.empty() && !(reply.contains("new_balance") && reply["new_balance"].is_string())) balance = "0";
        return {"Purchased $" + credited->get<std::string>() + " credits (balance: $" + balance + ")", true};
    }
    std::string status = text_member(reply, "status");
    std::string note = text_member(reply, "note");
    // For pending_confirmation the server's note is used when present, else a fixed text.
    if (status == "pending_confirmation")
        return {note.empty() ? "Purchase broadcast; credits will be applied once the backend confirms" : note, false};
    if (!note.empty()) return {"Purchase: " + note, false};
    // {"status":"queued"} gives "Purchase submitted (queued)", and an empty object gives "Purchase
    // submitted".
    return {"Purchase submitted" + (status.empty() ? std::string() : " (" + status + ")"), false};
}

asio::awaitable<Outcome<PurchaseOutcome>> try_purchase_credits(Token token, std::string token_symbol,
                                                               std::string amount, std::string chain) {
    nlohmann::json body = {{"amount", amount}, {"chain", chain}, {"token", token_symbol}};
    auto v = co_await api_post(std::move(token), "/api/credits/purchase", std::move(body), 90);
    if (!v) co_return std::unexpected(v.error());
    co_return describe_purchase(*v);
}

// Apart from the character set and a length of 1 to 256, "." and ".." are refused. As path
// segments they would be read as steps to the same or the parent directory, and
// encode_path_segment leaves them unchanged.
bool nonce_is_plain(std::string_view nonce) {
    if (nonce.empty() || nonce.size() > 256) return false;
    for (unsigned char c : nonce)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')) return false;
    return nonce != "." && nonce != "..";
}

asio::awaitable<Outcome<Challenge>> try_webauth_challenge() {
    // Calls json_call directly, since no public wrapper sends a bodiless POST and returns its
    // JSON.
    auto v = co_await json_call(std::nullopt, qh::Method::Post, "/api/native/webauth/challenge", std::nullopt, 15);
    if (!v) co_return std::unexpected(v.error());
    Challenge c{text_member(*v, "nonce"), text_member(*v, "url")};
    // The nonce is checked here, before any later call puts it into a path; the url is passed on
    // unchecked.
    if (!nonce_is_plain(c.nonce)) co_return std::unexpected(std::string("Invalid response: malformed login nonce"));
    co_return c;
}

asio::awaitable<Outcome<bool>> try_webauth_status(std::string nonce) {
    // A non-object reply or a missing authenticated flag means not yet authenticated, not an
    // error.
    auto v = co_await api_get(std::nullopt, "/api/native/webauth/" + encode_path_segment(nonce) + "/status", 10);
    if (!v) co_return std::unexpected(v.error());
    if (!v->is_object()) co_return false;
    auto it = v->find("authenticated");
    co_return it != v->end() && it->is_boolean() && it->get<bool>();
}

asio::awaitable<Outcome<Session>> try_webauth_complete(std::string nonce) {
    auto client = http_client(15, std::nullopt);
    if (!client) co_return std::unexpected(client.error());
    // The nonce is encoded here as well, since this function does not itself check it with
    // nonce_is_plain.
    auto reply = co_await exchange(*client, qh::Method::Post,
                                   "/api/native/webauth/" + encode_path_segment(nonce) + "/complete", std::nullopt);
    if (!reply) co_return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299) co_return std::unexpected(extract_error(*reply));
    auto v = nlohmann::json::parse(reply->body_error ? std::string() : reply->body, nullptr, false);
    if (v.is_discarded()) co_return std::unexpected(std::string("Invalid response: error decoding response body"));
    Session s{text_member(v, "address"), text_member(v, "admin_token")};
    if (s.admin_token.empty()) co_return std::unexpected(std::string("Invalid response: no admin token in the reply"));
    co_return s;
}

// Texts of up to 14 bytes come back whole; a 66-byte hash keeps its first 10 and last 4 bytes
// around "...", 17 bytes in all.
std::string truncated_hash(std::string_view hash) {
    if (hash.size() <= 14) return std::string(hash);
    return std::string(hash.substr(0, 10)) + "..." + std::string(hash.substr(hash.size() - 4));
}

void fire_refresh_wallets(asio::any_io_executor ex, Token token) {
    // Runs detached: the caller gets no result and cannot wait for it.
    asio::co_spawn(
        ex,
        [token = std::move(token)]() -> asio::awaitable<void> {
            auto client = http_client(15, token);
            if (!client) {
                QU_LOG_ERROR(kLog, "Failed to create HTTP client for wallet refresh: {}", client.error());
                co_return;
            }
            auto reply = co_await exchange(*client, qh::Method::Post, "/api/wallet/refresh", std::nullopt);
            // Only a transport failure is logged; the reply's status and body are never examined.
            if (!reply) QU_LOG_ERROR(kLog, "Wallet refresh request failed: {}", reply.error());
        },
        asio::detached);
}

// A plain substring test, so it matches any error text containing "timed out", whatever produced
// it.
bool is_timeout_text(std::string_view text) { return text.find("timed out") != std::string_view::npos; }

}  // namespace vantelle::http
