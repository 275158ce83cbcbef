// HTTP/1.1 client: a generic request function (plain HTTP and verified TLS)
// and `HttpClient`, the JSON-over-HTTP client the RPC clients and the
// backend link are built on. No Beast type appears here: the transport
// lives in one source file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

namespace quorral_utils::http {

using error::KrelError;
using error::Result;

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using HeaderList = std::vector<Header>;

// The value of the first header with that name (names compare without regard to case).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

enum class Method { Get, Post, Put, Patch, Delete, Head };

struct Response;

struct Request {
    Method method = Method::Get;
    std::string url;  // absolute http:// or https:// URL
    HeaderList headers;
    std::string body;  // sent with a Content-Length when not empty or when the method is POST/PUT/PATCH
    // Total time for resolving, connecting, the TLS handshake, sending and reading the whole answer.
    std::optional<std::chrono::milliseconds> timeout;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Time for resolving, connecting and the TLS handshake alone.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // When set, the body goes to the sink piece by piece as it arrives (no size
    // limit) instead of into `Response::body`; an error from the sink ends the
    // exchange and is reported in `Response::body_error`.
    std::function<error::Status(std::string_view)> body_sink;
    // With `body_sink`: called with the status and headers before any of the
    // body; an error skips the body (reported in `Response::body_error`).
    std::function<error::Status(const Response&)> on_head;
};

struct Response {
    unsigned status = 0;
    std::string reason;  // as the server sent it
    HeaderList headers;
    std::string body;
    // Set when the status and headers arrived but the body could not be read
    // whole (time-out, connection lost, too large); `body` is then empty.
    std::optional<KrelError> body_error;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// The standard reason phrase of a status ("Not Found"), or empty when it has none.
std::string_view standard_reason(unsigned status);
// "404 Not Found", or "599 <unknown status code>" for a status without a standard phrase.
std::string status_text(unsigned status);

// TLS trust shared by requests: the system roots (SSL_CERT_FILE / SSL_CERT_DIR honoured),
// read once, at the first https request. Opaque here so no TLS header leaks out.
class Transport;

// A transport with the system trust store; reusable and thread-safe.
std::shared_ptr<Transport> make_transport();

// Sends one request. Fails when no status line arrived (bad URL, DNS, connect,
// TLS, send, time-out before the answer's head); a body that cannot be read is
// reported in `Response::body_error`.
boost::asio::awaitable<Result<Response>> request(std::shared_ptr<Transport> transport, Request req);
// The same with a transport made for this call alone.
boost::asio::awaitable<Result<Response>> request(Request req);

// JSON over HTTP against one base URL, with an optional bearer key.
class HttpClient {
public:
    // No time-out of its own.
    static HttpClient create(std::string_view base_url);
    // Every request ends after `timeout_secs` seconds; a time-out that cannot be
    // represented leaves the client without one (construction never fails).
    static HttpClient with_timeout(std::string_view base_url, std::uint64_t timeout_secs);

    // The same client with a bearer key.
    HttpClient with_key(std::string key) const;

    // Base URL followed directly by the path.
    std::string url(std::string_view path) const;
    // Content-Type, and Authorization when a key is present and forms a valid header value.
    HeaderList headers() const;

    const std::string& base_url() const { return base_; }
    const std::optional<std::string>& key() const { return key_; }
    std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }
    const std::shared_ptr<Transport>& transport() const { return transport_; }

    // POSTs `req` as compact JSON to url(path) and reads the answer as Resp.
    // The request is serialised before this returns, so `req` need not outlive the call.
    template <class Resp, class Req>
    boost::asio::awaitable<Result<Resp>> post(std::string path, const Req& req) const {
        return post_json<Resp>(*this, std::move(path), json::to_string(req));
    }

    // POSTs a JSON body and returns the raw 2xx body; errors carry the texts of `post`.
    boost::asio::awaitable<Result<std::string>> post_text(std::string path, std::string body) const;

    // "could not parse POST {path} response || error decoding response body: {reason}"
    static KrelError decode_error(std::string_view path, const KrelError& reader_error);

private:
    template <class Resp>
    static boost::asio::awaitable<Result<Resp>> post_json(HttpClient self, std::string path, std::string body) {
        auto text = co_await self.post_text(path, std::move(body));
        if (!text) co_return error::fail(std::move(text.error()));
        auto value = json::from_str<Resp>(*text);
        if (!value) co_return error::fail(decode_error(path, value.error()));
        co_return std::move(*value);
    }

    std::string base_;
    std::optional<std::string> key_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::shared_ptr<Transport> transport_;
};

}  // namespace quorral_utils::http
