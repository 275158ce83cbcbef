// The HTTP/1.1 transport: Beast over plain TCP or OpenSSL. The only file of
// the library that includes Beast or the TLS headers.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <mutex>
#include <vector>

#include "quorral_utils/net/http.hpp"

namespace quorral_utils::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Shared by every request that is given the same pointer; its only state is the TLS context, built
// on the first call to tls().
class Transport {
public:
    // Loading the system roots costs milliseconds, so it waits for the first https request.
    asio::ssl::context& tls() {
        // call_once makes concurrent first callers wait for one initialisation; later calls return
        // the same context.
        std::call_once(once_, [this] {
            tls_.emplace(asio::ssl::context::tls_client);
            error_code ec;
            tls_->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
            tls_->set_verify_mode(asio::ssl::verify_peer);
            // Connections made with this context refuse any protocol below TLS 1.2.
            SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
        });
        return *tls_;
    }

private:
    std::once_flag once_;
    std::optional<asio::ssl::context> tls_;
};

// No TLS work happens here; the roots load at the first https request that uses the transport.
std::shared_ptr<Transport> make_transport() { return std::make_shared<Transport>(); }

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bhttp::verb to_verb(Method m) {
    switch (m) {
        case Method::Get: return bhttp::verb::get;
        case Method::Post: return bhttp::verb::post;
        case Method::Put: return bhttp::verb::put;
        case Method::Patch: return bhttp::verb::patch;
        case Method::Delete: return bhttp::verb::delete_;
        case Method::Head: return bhttp::verb::head;
    }
    return bhttp::verb::get;
}

// The sockets of one exchange, shared with the deadline timer so that it can abort them.
struct Exchange {
    explicit Exchange(const asio::any_io_executor& ex) : resolver(ex), plain(ex) {}

    // Once TLS is set up, plain has been moved into tls, so the real socket is the stream's lower
    // layer.
    tcp::socket& lowest() { return tls ? tls->next_layer() : plain; }
    void abort() {
        // Set before cancelling so cause_text reports "operation timed out" rather than the
        // cancellation message; both the overall and the connect timers call this, so either
        // expiry reads as a time-out.
        timed_out = true;
        resolver.cancel();
        error_code ignored;
        lowest().cancel(ignored);
        lowest().close(ignored);
    }

    tcp::resolver resolver;
    tcp::socket plain;
    std::optional<asio::ssl::stream<tcp::socket>> tls;
    bool timed_out = false;
};

struct Target {
    bool https = false;
    std::string host;  // without IPv6 brackets
    std::string port;
    std::string host_header;
    std::string path;  // origin-form request target
};

Result<Target> parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return error::fail(
            KrelError::from_message("builder error: invalid URL `" + url + "`: " + parsed.error().message()));
    const auto& u = *parsed;
    Target t;
    if (u.scheme() == "https")
        t.https = true;
    else if (u.scheme() != "http")
        return error::fail(KrelError::from_message("builder error: URL scheme is not allowed in `" + url + "`"));
    t.host = u.host_address();
    if (t.host.empty()) return error::fail(KrelError::from_message("builder error: URL has no host in `" + url + "`"));
    t.port = u.has_port() ? std::string(u.port()) : (t.https ? "443" : "80");
    t.host_header = u.encoded_host_and_port();
    t.path = u.encoded_target();
    if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
    return t;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Peer certificate and host name (or IP address) checked during the handshake.
Result<bool> configure_tls(asio::ssl::stream<tcp::socket>& s, const std::string& host) {
    SSL* ssl = s.native_handle();
    // An address literal is set as the expected IP and sent without SNI; a name is sent as SNI and
    // must match the certificate's names.
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
            return error::fail(KrelError::from_message("could not set the expected IP address " + host));
    } else {
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
            return error::fail(KrelError::from_message("could not set the expected host name " + host));
    }
    return true;
}

// A time-out flagged by abort hides the underlying error; otherwise the system message is used,
// followed by OpenSSL's verify text when the handshake left a result other than X509_V_OK.
std::string cause_text(const Exchange& x, const error_code& ec, SSL* ssl) {
    if (x.timed_out) return "operation timed out";
    std::string text = ec.message();
    if (ssl) {
        long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(v) + ")";
    }
    return text;
}

template <class Parser>
Response response_head(const Parser& parser) {
    Response res;
    const auto& head = parser.get();
    res.status = head.result_int();
    res.reason = std::string(head.reason());
    // Fields are copied in arrival order with duplicates kept, so find_header sees the first
    // occurrence.
    for (const auto& f : head) res.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    return res;
}

// The body handed to `req.body_sink` in pieces as they arrive.
template <class Stream>
asio::awaitable<Result<Response>> read_streamed(Stream& stream, boost::beast::flat_buffer& buffer, Exchange& x,
                                                const Request& req) {
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.header_limit(64 * 1024);
    // The streamed body has no cap; max_body_bytes applies only to the buffered path.
    parser.body_limit(boost::none);
    // A HEAD answer carries length headers but no body, so the parser must not wait for one.
    if (req.method == Method::Head) parser.skip(true);
    auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
    if (hec)
        co_return error::fail(
            KrelError::from_message("error sending request for url (" + req.url + "): " + cause_text(x, hec, nullptr)));
    Response res = response_head(parser);
    if (req.on_head) {
        // When on_head refuses, the head comes back with body_error set and no body read;
        // run_request then closes the connection.
        if (auto go_on = req.on_head(res); !go_on) {
            res.body_error = std::move(go_on.error());
            co_return res;
        }
    }
    // Each read fills at most 64 KiB, so the sink gets pieces of up to that size.
    std::vector<char> piece(64 * 1024);
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        // read_some: each piece is handed on as soon as it arrives, not once the buffer is full.
        auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, use_tuple);
        // need_buffer only means the piece is full; it is handed on and the loop reads more.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
            res.body_error = KrelError::from_message("error reading response body: " + cause_text(x, ec, nullptr));
            co_return res;
        }
        std::size_t got = piece.size() - parser.get().body().size;
        // The read consumed only framing, such as a chunk-size line, so there is nothing to hand
        // on.
        if (got == 0) continue;
        if (auto taken = req.body_sink(std::string_view(piece.data(), got)); !taken) {
            res.body_error = std::move(taken.error());
            co_return res;
        }
    }
    co_return res;
}

template <class Stream>
asio::awaitable<Result<Response>> exchange(Stream& stream, Exchange& x, const Request& req, const Target& t, SSL* ssl) {
    auto send_error = [&](const error_code& ec) {
        return error::fail(
            KrelError::from_message("error sending request for url (" + req.url + "): " + cause_text(x, ec, ssl)));
    };
    bhttp::request<bhttp::string_body> out{to_verb(req.method), t.path, 11};
    out.set(bhttp::field::host, t.host_header);
    for (const auto& h : req.headers) out.insert(h.name, h.value);
    // Body and length framing are prepared only under this condition, so a GET with an empty body
    // goes out without them.
    if (!req.body.empty() || req.method == Method::Post || req.method == Method::Put || req.method == Method::Patch) {
        // Copied rather than moved because req is const and its url and method are still read.
        out.body() = req.body;
        out.prepare_payload();
    }
    auto [wec, written] = co_await bhttp::async_write(stream, out, use_tuple);
    if (wec) co_return send_error(wec);

    // Shared by the head and body reads: bytes read past the head stay here for the body parser.
    boost::beast::flat_buffer buffer;
    if (req.body_sink) co_return co_await read_streamed(stream, buffer, x, req);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    // A body over max_body_bytes makes the read fail, which comes back as body_error with the head
    // kept.
    parser.body_limit(req.max_body_bytes);
    if (req.method == Method::Head) parser.skip(true);
    auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
    if (hec) co_return send_error(hec);

    Response res = response_head(parser);
    // The parser is already done after the head when the answer has no body, e.g. HEAD, 204 or
    // Content-Length: 0.
    if (!parser.is_done()) {
        auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
        if (bec) {
            res.body_error = KrelError::from_message("error reading response body: " + cause_text(x, bec, nullptr));
            co_return res;
        }
    }
    res.body = std::move(parser.get().body());
    co_return res;
}

asio::awaitable<Result<Response>> run_request(std::shared_ptr<Transport> transport, Request req) {
    auto target = parse_target(req.url);
    if (!target) co_return error::fail(std::move(target.error()));
    auto ex = co_await asio::this_coro::executor;
    // Held by shared_ptr so the timer handlers can keep a weak_ptr; once the coroutine has
    // finished and the exchange is gone, lock fails and nothing is aborted.
    auto x = std::make_shared<Exchange>(ex);
    auto fail_with = [&](const error_code& ec, SSL* ssl) {
        return error::fail(
            KrelError::from_message("error sending request for url (" + req.url + "): " + cause_text(*x, ec, ssl)));
    };

    // Covers everything from resolving to the end of the body. The timer is a local, so leaving
    // the coroutine destroys it and cancels the wait, whose handler sees an error and returns.
    asio::steady_timer deadline(ex);
    if (req.timeout) {
        deadline.expires_after(*req.timeout);
        deadline.async_wait([weak = std::weak_ptr<Exchange>(x)](const error_code& ec) {
            if (ec) return;
            if (auto live = weak.lock()) live->abort();
        });
    }

    // Cancelled once the connection is ready (after the handshake for https, after connect for
    // http); expiring earlier aborts the same sockets as the overall deadline.
    asio::steady_timer connect_deadline(ex);
    if (req.connect_timeout) {
        connect_deadline.expires_after(*req.connect_timeout);
        connect_deadline.async_wait([weak = std::weak_ptr<Exchange>(x)](const error_code& ec) {
            if (ec) return;
            if (auto live = weak.lock()) live->abort();
        });
    }

    auto [rec, endpoints] = co_await x->resolver.async_resolve(target->host, target->port, use_tuple);
    if (rec) co_return fail_with(rec, nullptr);
    auto [cec, ep] = co_await asio::async_connect(x->plain, endpoints, use_tuple);
    if (cec) co_return fail_with(cec, nullptr);

    Result<Response> result;
    if (target->https) {
        // plain is moved into the TLS stream; the call to transport->tls() is what loads the roots
        // on the first https request.
        x->tls.emplace(std::move(x->plain), transport->tls());
        auto& s = *x->tls;
        // Must come before the handshake, since the expected name or IP is checked while the
        // server's certificate is verified.
        if (auto c = configure_tls(s, target->host); !c) co_return error::fail(std::move(c.error()));
        auto [tec] = co_await s.async_handshake(asio::ssl::stream_base::client, use_tuple);
        // The SSL handle is passed so that a certificate failure shows OpenSSL's reason.
        if (tec) co_return fail_with(tec, s.native_handle());
        connect_deadline.cancel();
        result = co_await exchange(s, *x, req, *target, s.native_handle());
    } else {
        connect_deadline.cancel();
        result = co_await exchange(x->plain, *x, req, *target, nullptr);
    }
    error_code ignored;
    // One request per connection: the socket is closed after the exchange and never reused.
    x->lowest().close(ignored);
    co_return result;
}

}  // namespace

asio::awaitable<Result<Response>> request(std::shared_ptr<Transport> transport, Request req) {
    // On a strand of its own, so the deadline timer never races the exchange
    // when the caller's executor runs on several threads.
    auto ex = co_await asio::this_coro::executor;
    // Exceptions escaping run_request or co_spawn become a KrelError, so callers only ever see a
    // Result.
    try {
        co_return co_await asio::co_spawn(asio::make_strand(ex), run_request(std::move(transport), std::move(req)),
                                          asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return error::fail(KrelError::from(e));
    }
}

// Each call builds a fresh transport, so an https call loads the system roots again.
asio::awaitable<Result<Response>> request(Request req) { return request(make_transport(), std::move(req)); }

}  // namespace quorral_utils::http
