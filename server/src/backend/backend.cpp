/*
 * Talks to the platform backend: it finds its address, encodes path pieces, sends GET and POST
 * calls carrying the master key from shared state, reads credit balances, and runs the
 * wallet-signature login that stores that key. Shared state is never locked across a network call.
 * The key or wallet material is copied out under the read lock and the lock is dropped before any
 * request. The login takes the write lock only at the end, where it checks that the session still
 * belongs to the same main wallet.
 */
#include "backend/backend.hpp"

#include <cctype>
#include <cstdlib>

#include "app/app_data.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::backend {

namespace crypto = quorral_utils::crypto;
namespace qhttp = quorral_utils::http;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::KrelError;
namespace asio = boost::asio;

namespace {
std::string env_or_default(const char* name) {
    const char* v = std::getenv(name);
    if (v && quorral_utils::fs::is_valid_utf8(v)) return v;
    return std::string(DEFAULT_BACKEND_URL);
}
}  // namespace

std::string backend_url() { return env_or_default("VANTELLE_BACKEND_URL"); }

std::string native_backend_url() { return env_or_default("VANTELLE_NATIVE_BACKEND"); }

// Works byte by byte: a kept byte is copied, any other becomes '%' and two upper-case hex digits;
// "a b/" gives "a%20b%2F".
std::string path_segment(std::string_view text) {
    static constexpr std::string_view keep = "-._~";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(char(c)) != std::string_view::npos) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // High nibble then low nibble: the byte of '/' (0x2F) gives "2F".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Upper- and lower-case hex digits both pass, and no version digit is checked.
bool is_webauth_nonce(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url += path;
    return url;
}

Result<std::string> sign_personal_message(std::string_view message, std::span<const std::uint8_t> secret_key) {
    auto sig = crypto::sign_eip191(message, secret_key);
    if (!sig) return fail(std::move(sig.error()));
    return quorral_utils::evm::bytes_to_hexadecimal(*sig);
}

namespace {
qhttp::Request backend_request(qhttp::Method method, std::string url) {
    qhttp::Request r;
    r.method = method;
    r.url = std::move(url);
    r.timeout = REQUEST_TIMEOUT;
    return r;
}

// A 2xx body read as T; errors carry the client's wording.
template <class T>
Result<T> decode_body(const qhttp::Response& res) {
    // A body that failed to arrive is reported before any decoding is tried.
    if (res.body_error) return fail(*res.body_error);
    auto v = quorral_utils::json::from_str<T>(res.body);
    // The decoder's message may be absent; the text then ends after the colon.
    if (!v) return fail(KrelError::from_message("error decoding response body: " + v.error().message.value_or("")));
    return v;
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }
}  // namespace

namespace {
asio::awaitable<BackendReply> send_with_key(const AppData& app, qhttp::Request req) {
    std::string key;
    {
        // The key is copied out and the read lock dropped before the request, so a slow backend
        // never holds writers back.
        auto st = co_await app.state->read();
        if (!st->master_key) co_return std::unexpected(std::string(MASTER_KEY_MISSING));
        key = *st->master_key;
    }
    req.headers.push_back({"Authorization", "Bearer " + key});
    // Only transport failures become errors here; any HTTP status, 4xx and 5xx included, comes
    // back as a reply for the caller to judge.
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    if (!res) co_return std::unexpected("backend request failed: " + std::string(res.error().message_or_placeholder()));
    co_return std::move(*res);
}
}  // namespace

asio::awaitable<BackendReply> backend_get(const AppData& app, std::string path) {
    // backend_url() is read on every call, so a change to the environment variable applies from
    // the next request on.
    co_return co_await send_with_key(app, backend_request(qhttp::Method::Get, join_url(backend_url(), path)));
}

asio::awaitable<BackendReply> backend_post(const AppData& app, std::string path, nlohmann::json body) {
    auto req = backend_request(qhttp::Method::Post, join_url(backend_url(), path));
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = body.dump();
    co_return co_await send_with_key(app, std::move(req));
}

std::optional<std::pair<std::string, state::SpecialCredits>> credits_from_reply(const qhttp::Response& res) {
    // A non-2xx status, a body error, unparsable JSON, a non-object or a balance that is not a
    // string each yield none.
    if (!is_success(res.status) || res.body_error) return std::nullopt;
    auto doc = nlohmann::json::parse(res.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto balance = doc.find("balance");
    if (balance == doc.end() || !balance->is_string()) return std::nullopt;
    state::SpecialCredits special;
    // special_credits is optional and read on a best-effort basis: if it is absent or unreadable,
    // it stays default-constructed and the balance is still returned.
    if (auto sc = doc.find("special_credits"); sc != doc.end()) {
        // Re-serialised so the strict record reader can read the sub-object.
        auto read = quorral_utils::json::from_str<state::SpecialCredits>(sc->dump());
        if (read) special = std::move(*read);
    }
    return std::make_pair(balance->get<std::string>(), std::move(special));
}

asio::awaitable<std::optional<std::pair<std::string, state::SpecialCredits>>> query_credits_balance(
    const AppData& app) {
    auto res = co_await backend_get(app, "/api/credits/balance");
    if (!res) co_return std::nullopt;
    co_return credits_from_reply(*res);
}

asio::awaitable<Status> authenticate(const AppData& app, std::string base) {
    auto& shared = *app.state;
    std::string address;
    crypto::SecretBytes key;  // wiped whatever the outcome
    {
        auto st = co_await shared.read();
        if (!st->session_active) co_return fail(err("wallet session not active"));
        // The main wallet is the one with index 0.
        auto main_id = wallet::wallet_id(0);
        auto a = st->evm_addresses.find(main_id);
        if (a == st->evm_addresses.end()) co_return fail(err("main wallet address not found"));
        auto k = st->evm_keys.find(main_id);
        if (k == st->evm_keys.end()) co_return fail(err("main wallet key not decrypted"));
        address = a->second;
        // Copied so the signature can be made after the lock is released.
        key.assign(k->second.begin(), k->second.end());
    }

    // The challenge goes to `base` rather than backend_url(), and is sent without any master key.
    auto challenge = co_await qhttp::request(
        app.http_client, backend_request(qhttp::Method::Get, join_url(base, "/api/auth/challenge")));
    if (!challenge) co_return fail(std::move(challenge.error()));
    if (!is_success(challenge->status))
        co_return fail(err("challenge request failed: " + qhttp::status_text(challenge->status)));
    auto ch = decode_body<ChallengeResponse>(*challenge);
    if (!ch) co_return fail(std::move(ch.error()));

    // The nonce string itself is the signed message.
    auto signature = sign_personal_message(ch->nonce, crypto::view(key));
    if (!signature) co_return fail(std::move(signature.error()));

    auto req = backend_request(qhttp::Method::Post, join_url(base, "/api/auth/verify"));
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = quorral_utils::json::to_string(VerifyRequest{address, ch->nonce, *signature});
    auto verify = co_await qhttp::request(app.http_client, std::move(req));
    if (!verify) co_return fail(std::move(verify.error()));
    if (!is_success(verify->status))
        co_return fail(err("auth verification failed: " + (verify->body_error ? std::string() : verify->body)));
    auto vr = decode_body<VerifyResponse>(*verify);
    if (!vr) co_return fail(std::move(vr.error()));

    // The write lock is taken only now; the session may have been closed or switched to another
    // wallet during the two requests.
    auto st = co_await shared.write();
    // A closed session counts as a change, just like a different main address.
    auto now = st->session_active ? st->evm_addresses.find(wallet::wallet_id(0)) : st->evm_addresses.end();
    if (now == st->evm_addresses.end() || now->second != address)
        co_return fail(err("wallet session changed during the backend login"));
    st->master_key = std::move(vr->master_key);
    co_return Status{};
}

}  // namespace vantelle_server::backend
