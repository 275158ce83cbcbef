/*
 * Hands admin requests for API keys, chat models, metrics, news feeds, personas and credit history
 * to the matching backend path, and relays the backend's status and body back as JSON text. Most
 * routes first pass token_check. They then either build the request here, with backend_request and
 * one of two static transports, or hand it to the backend module's proxy helpers. Relayed bodies
 * go through body_as_utf8, which maps single-byte charsets byte by byte and otherwise repairs
 * malformed UTF-8. Path ids pass through id_segment before being appended, and the balance route
 * falls back to the stored balance when the backend gives no 2xx answer.
 */
#include "credits/forwarded.hpp"

#include <cctype>
#include <memory>

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "async/notify.hpp"
#include "backend/backend.hpp"
#include "backend/relay.hpp"
#include "http/body.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"

namespace vantelle_server {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using http::Reply;
using http::Request;
using http::Response;

namespace forwarding {

// When raw holds a malformed escape such as a lone "%", make_pct_string_view fails and the raw
// text is used unchanged. Example: "a%2Fb" decodes to "a/b", which path_segment then encodes
// again, so the id stays one backend segment.
std::optional<std::string> id_segment(std::string_view raw) {
    std::string text(raw);
    if (auto pct = boost::urls::make_pct_string_view(raw)) {
        text.clear();
        for (char c : pct->decode()) text.push_back(c);
    }
    // Dot steps have no safe encoding: URL parsers read "%2E%2E" as ".." too.
    if (text.empty() || text == "." || text == "..") return std::nullopt;
    // Decoding first means the backend gets the id the client meant, encoded once here rather than
    // on top of the client's own encoding.
    return backend::path_segment(text);
}

namespace {
// Goes through unsigned char because std::tolower is undefined for negative char values, which
// bytes above 0x7F are where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lowercases the whole header, takes what follows the first "charset=" up to the next ';', and
// strips surrounding spaces and double quotes. Example: 'text/plain; Charset="ISO-8859-1"' gives
// "iso-8859-1". With no charset parameter the answer is "utf-8".
std::string charset_of(std::string_view content_type) {
    std::string ct = lower(content_type);
    auto at = ct.find("charset=");
    if (at == std::string::npos) return "utf-8";
    std::string v = ct.substr(at + 8);
    // When there is no ';', find returns npos and substr keeps the rest of the string.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '"')) v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '"')) v.erase(v.begin());
    return v;
}

// Writes one code point as UTF-8 in one to four bytes, chosen by its range. body_as_utf8 only
// passes values 0..255, so only the first two branches run there. Example: 0xE9 becomes 0xC3 0xA9.
void put_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// UTF-8 with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
    // Valid sequences are copied byte for byte from the input; only the byte ranges below decide
    // what counts as valid.
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        // need is the count of continuation bytes; lo and hi bound the first of them. The narrowed
        // bounds reject overlong forms (E0 needs A0..BF, F0 needs 90..BF), UTF-16 surrogates (ED
        // needs 80..9F) and values above U+10FFFF (F4 needs 80..8F).
        std::size_t need = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // C0, C1, F5..FF and stray continuation bytes 80..BF can never start a sequence, so
            // each such byte becomes one replacement on its own.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t n = 0; n < need; ++n, ++j) {
            if (j >= in.size() || byte(j) < lo || byte(j) > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (byte(j) & 0x3F);
            // Only the first continuation byte has a narrowed range; every later one is 80..BF.
            lo = 0x80, hi = 0xBF;
        }
        // Example: E2 82 41 gives one U+FFFD for E2 82 and resumes at 41, because j stops on the
        // byte that failed. A sequence cut off by the end of input leaves j at the size, which
        // ends the loop.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            i = j;  // the valid prefix of the sequence counts as one error
            continue;
        }
        out.append(in.substr(i, j - i));
        i = j;
    }
    return out;
}
}  // namespace

std::string body_as_utf8(std::string_view bytes, std::optional<std::string_view> content_type) {
    std::string charset = content_type ? charset_of(*content_type) : "utf-8";
    // These four names map each byte straight to the code point of the same value. Every other
    // charset, named or not, is read as UTF-8 and repaired. Example: byte 0xE9 under "latin1"
    // comes out as C3 A9.
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "us-ascii") {
        std::string out;
        for (unsigned char c : bytes) put_code_point(out, c);
        return out;
    }
    return utf8_lossy(bytes);
}

}  // namespace forwarding

namespace {

// The clients of the key and model routes, apart from the shared backend client
// so one family's slow requests do not hold the others' connections.
std::shared_ptr<qhttp::Transport> client_for_keys() {
    // Function-local static: the transport is made once, on the first call, and shared by every
    // later call; C++11 makes that first initialisation thread-safe.
    static const std::shared_ptr<qhttp::Transport> client = qhttp::make_transport();
    return client;
}
std::shared_ptr<qhttp::Transport> client_for_models() {
    static const std::shared_ptr<qhttp::Transport> client = qhttp::make_transport();
    return client;
}

// Sets only the method, the URL under the backend base and the timeout; callers add headers and
// body.
qhttp::Request backend_request(qhttp::Method method, std::string path) {
    qhttp::Request r;
    r.method = method;
    r.url = backend::join_url(backend::backend_url(), path);
    r.timeout = backend::REQUEST_TIMEOUT;
    return r;
}

// The backend's status (502 outside 100..999), JSON content type, body as text.
Response relay_response(const qhttp::Response& res) {
    // Example: a status of 0 or 1000 is relayed as 502, together with the backend's body.
    unsigned status = res.status >= 100 && res.status <= 999 ? res.status : 502;
    // A body that failed to read still relays the status, with an empty JSON object as the body.
    if (res.body_error) return Response::json_text(status, "{}");
    return Response::json_text(status, forwarding::body_as_utf8(res.body, res.header("Content-Type")));
}

Reply client_failure(const quorral_utils::error::KrelError& e) {
    return http::failure(502, "backend request failed: " + std::string(e.message_or_placeholder()));
}

asio::awaitable<http::Outcome<void>> token_check(const Request& request, const AppData& app) {
    co_return co_await auth::require_admin(request, app);
}

// The admin check runs before ensure_backend_connection, so a caller without a valid token never
// causes a backend connection attempt.
asio::awaitable<Reply> key_route(Request& request, const AppData& app, qhttp::Method method, std::string path,
                                 const nlohmann::json* body) {
    if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
    if (auto ok = co_await backend::ensure_backend_connection(app); !ok) co_return http::failure(std::move(ok.error()));
    co_return co_await keys::master_key_request(app, method, std::move(path), body);
}

// Unlike key_route, this does not call ensure_backend_connection; proxy_get makes the backend
// request on its own.
asio::awaitable<Reply> checked_proxy_get(Request& request, const AppData& app, std::string path) {
    if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
    co_return co_await backend::proxy_get(app, std::move(path));
}

asio::awaitable<Reply> subscription(Request& request, const AppData& app, std::string path) {
    if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // The body sent is an empty JSON object.
    auto reply = co_await backend::proxy_post_json(app, std::move(path), nlohmann::json::object());
    // Whatever the backend said, the next sync shows the feed's real state.
    app.connector_nudge->notify_one();
    co_return reply;
}

}  // namespace

namespace keys {

asio::awaitable<Reply> master_key_request(const AppData& app, qhttp::Method method, std::string path,
                                          const nlohmann::json* body) {
    std::string key;
    {
        // The key is copied out inside this block, so the state read lock is released before the
        // network round trip rather than held through it.
        auto st = co_await app.state->read();
        if (!st->master_key) co_return http::failure(403, std::string(backend::MASTER_KEY_MISSING));
        key = *st->master_key;
    }
    auto req = backend_request(method, std::move(path));
    req.headers.push_back({"Authorization", "Bearer " + key});
    if (body) {
        req.headers.push_back({"Content-Type", "application/json"});
        // dump() with no arguments produces compact JSON.
        req.body = body->dump();
    }
    auto res = co_await qhttp::request(client_for_keys(), std::move(req));
    if (!res) co_return client_failure(res.error());
    co_return relay_response(*res);
}

// Parses with exceptions turned off, so malformed JSON yields a discarded value and a 400 text
// error instead of a throw. The body is checked before the admin token, so a bad body gets 400
// even from a caller without a token.
asio::awaitable<Reply> generate(Request& request, const AppData& app) {
    auto text = http::json_body_text(request);
    if (!text) co_return http::failure(std::move(text.error()));
    auto body = nlohmann::json::parse(*text, nullptr, false);
    if (body.is_discarded())
        co_return http::failure(400, "Json deserialize error: request body is not valid JSON", http::Error::Form::Text);
    co_return co_await key_route(request, app, qhttp::Method::Post, "/api/keys/generate", &body);
}

asio::awaitable<Reply> list(Request& request, const AppData& app) {
    co_return co_await key_route(request, app, qhttp::Method::Get, "/api/keys", nullptr);
}

asio::awaitable<Reply> revoke(Request& request, const AppData& app) {
    auto id = forwarding::id_segment(request.param("id"));
    if (!id) {
        // The admin check still runs for an unusable id, so an unauthenticated caller gets the
        // auth error whether or not the id is valid.
        if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
        co_return http::failure(400, "invalid id");
    }
    co_return co_await key_route(request, app, qhttp::Method::Delete, "/api/keys/" + *id, nullptr);
}

}  // namespace keys

namespace models {

asio::awaitable<Reply> list_chat_models(Request& request, const AppData& app) {
    if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // Public: no key, no login, so the list shows with a locked wallet too.
    auto res = co_await qhttp::request(client_for_models(), backend_request(qhttp::Method::Get, "/api/models"));
    if (!res) co_return client_failure(res.error());
    co_return relay_response(*res);
}

}  // namespace models

namespace metrics {
// No admin token: these callers hold none; the listener admits only our own user.
asio::awaitable<Reply> proxy_summary(Request&, const AppData& app) {
    co_return co_await backend::proxy_get(app, "/api/metrics/summary");
}
asio::awaitable<Reply> proxy_history(Request&, const AppData& app) {
    co_return co_await backend::proxy_get(app, "/api/metrics/history");
}
asio::awaitable<Reply> proxy_keys(Request&, const AppData& app) {
    co_return co_await backend::proxy_get(app, "/api/metrics/keys");
}
}  // namespace metrics

namespace feeds {
asio::awaitable<Reply> news_list(Request& request, const AppData& app) {
    co_return co_await checked_proxy_get(request, app, "/api/feeds/news");
}
asio::awaitable<Reply> news_categories(Request& request, const AppData& app) {
    co_return co_await checked_proxy_get(request, app, "/api/feeds/news/categories");
}
asio::awaitable<Reply> news_status(Request& request, const AppData& app) {
    co_return co_await checked_proxy_get(request, app, "/api/feeds/news/status");
}
asio::awaitable<Reply> news_get(Request& request, const AppData& app) {
    auto id = forwarding::id_segment(request.param("id"));
    if (!id) {
        // As in keys::revoke, the auth error comes before the 400 for a bad id.
        if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
        co_return http::failure(400, "invalid id");
    }
    co_return co_await checked_proxy_get(request, app, "/api/feeds/news/" + *id);
}
asio::awaitable<Reply> news_subscribe(Request& request, const AppData& app) {
    co_return co_await subscription(request, app, "/api/feeds/news/subscribe");
}
asio::awaitable<Reply> news_unsubscribe(Request& request, const AppData& app) {
    co_return co_await subscription(request, app, "/api/feeds/news/unsubscribe");
}
}  // namespace feeds

namespace personas {
asio::awaitable<Reply> list(Request& request, const AppData& app) {
    co_return co_await checked_proxy_get(request, app, "/api/personas");
}
}  // namespace personas

namespace credits {

asio::awaitable<Reply> balance(Request& request, const AppData& app) {
    if (auto ok = co_await token_check(request, app); !ok) co_return http::failure(std::move(ok.error()));
    auto res = co_await backend::backend_get(app, "/api/credits/balance");
    // A 2xx answer is relayed with status 200, and with "{}" if its body failed to read. A
    // transport error or any other status falls through to the stored balance, so once the admin
    // check passes this route always answers 200.
    if (res && res->status >= 200 && res->status <= 299)
        co_return Response::json_text(200, res->body_error ? std::string("{}") : std::move(res->body));
    // The backend cannot say: the last synced balance.
    std::string stored = (co_await app.state->read())->credits_balance;
    // ordered_json keeps "balance" before "currency" in the output; the currency is always "USD"
    // here.
    nlohmann::ordered_json fallback;
    fallback["balance"] = std::move(stored);
    fallback["currency"] = "USD";
    co_return Response::json_text(200, fallback.dump());
}

asio::awaitable<Reply> history(Request& request, const AppData& app) {
    co_return co_await checked_proxy_get(request, app, "/api/credits/history");
}

}  // namespace credits

}  // namespace vantelle_server
