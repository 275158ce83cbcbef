/*
 * Holds the shared header lookup, the status phrase table and HttpClient, the JSON-over-HTTP
 * wrapper. A client is made by create or with_timeout and copied with a bearer key by with_key.
 * Each post_text call builds a POST Request from url(), headers() and the stored time-out, and
 * hands it to request() with the client's shared transport. The Response is then mapped to a
 * Result: a 2xx body passes through, while a transport failure, an unreadable body or any other
 * status becomes an error whose text names the path. The typed post in the header parses that text
 * and reports parse failures through decode_error.
 */
#include "quorral_utils/net/http.hpp"

#include <algorithm>
#include <cctype>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::http {

namespace asio = boost::asio;

using text::iequals;

namespace {
// Tab, printable ASCII and bytes from 128 up; no control characters (a line break would split the header).
bool valid_header_value(std::string_view v) {
    // Rejects every byte below 32 except tab, and DEL (127); bytes from 128 up pass, so UTF-8 text
    // is allowed. Example: a key ending in "\n" makes the whole "Bearer ..." value fail.
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

// Longer than any request could sensibly wait; past it the timer arithmetic would overflow.
constexpr std::uint64_t kMaxTimeoutSecs = 100ULL * 365 * 24 * 3600;
}  // namespace

// Scans in list order, so with duplicate names the earliest wins; the returned view points into
// `headers` and is valid only while that list lives unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// Codes not listed, such as 306, 419 or 599, fall to the default and return an empty view, which
// status_text replaces with its placeholder.
std::string_view standard_reason(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string status_text(unsigned status) {
    auto reason = standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

HttpClient HttpClient::create(std::string_view base_url) {
    HttpClient c;
    c.base_ = std::string(base_url);
    while (!c.base_.empty() && c.base_.back() == '/') c.base_.pop_back();
    c.transport_ = make_transport();
    return c;
}

HttpClient HttpClient::with_timeout(std::string_view base_url, std::uint64_t timeout_secs) {
    HttpClient c = create(base_url);
    // Values up to kMaxTimeoutSecs (3,153,600,000 seconds) are stored as given; anything larger
    // leaves timeout_ empty, so its requests run with no deadline.
    if (timeout_secs <= kMaxTimeoutSecs) c.timeout_ = std::chrono::seconds(timeout_secs);
    return c;
}

HttpClient HttpClient::with_key(std::string key) const {
    HttpClient c = *this;
    c.key_ = std::move(key);
    return c;
}

std::string HttpClient::url(std::string_view path) const { return base_ + std::string(path); }

HeaderList HttpClient::headers() const {
    HeaderList h{{"Content-Type", "application/json"}};
    if (key_) {
        std::string value = "Bearer " + *key_;
        // A key that would form an invalid value is dropped without failing the call; the request
        // then carries only Content-Type.
        if (valid_header_value(value)) h.push_back({"Authorization", std::move(value)});
    }
    return h;
}

KrelError HttpClient::decode_error(std::string_view path, const KrelError& reader_error) {
    auto e =
        KrelError::from_message("error decoding response body: " + std::string(reader_error.message_or_placeholder()));
    // The decoder's message becomes the inner error, and the text naming the path is added around
    // it as outer context through extend_err.
    return error::extend_err(std::move(e), "could not parse POST " + std::string(path) + " response");
}

asio::awaitable<Result<std::string>> HttpClient::post_text(std::string path, std::string body) const {
    Request req;
    req.method = Method::Post;
    req.url = url(path);
    req.headers = headers();
    req.body = std::move(body);
    req.timeout = timeout_;
    auto res = co_await request(transport_, std::move(req));
    // No status line arrived (URL, DNS, connect, TLS, send or a time-out before the head), so the
    // transport error is wrapped with "POST {path} failed".
    if (!res) co_return error::fail(error::extend_err(std::move(res.error()), "POST " + path + " failed"));
    if (res->status >= 200 && res->status <= 299) {
        // A 2xx whose body could not be read whole is reported as a parse failure carrying the
        // read error.
        if (res->body_error)
            co_return error::fail(
                error::extend_err(std::move(*res->body_error), "could not parse POST " + path + " response"));
        co_return std::move(res->body);
    }
    // For a non-2xx answer the body is quoted in the error; when it could not be read the text
    // after the colon is empty, e.g. "POST /x returned 503 Service Unavailable: ".
    std::string text = res->body_error ? std::string() : std::move(res->body);
    co_return error::fail(error::err("POST " + path + " returned " + status_text(res->status) + ": " + text));
}

}  // namespace quorral_utils::http
