// Streamed HTTP answers: Beast's parser with a buffer body over TCP or TLS.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "quorral_utils/net/http_stream.hpp"

namespace quorral_utils::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Completion token that returns the error_code inside a tuple instead of throwing, so each step
// below checks its own error and turns it into a Result.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Text for failures up to and including the answer's head; body read errors in next_chunk use
// their own text.
KrelError failure(const std::string& url, const error_code& ec) {
    return KrelError::from_message("error sending request for url (" + url + "): " + ec.message());
}

bhttp::verb to_verb(Method m) {
    switch (m) {
        case Method::Get: return bhttp::verb::get;
        case Method::Post: return bhttp::verb::post;
        case Method::Put: return bhttp::verb::put;
        case Method::Patch: return bhttp::verb::patch;
        case Method::Delete: return bhttp::verb::delete_;
        case Method::Head: return bhttp::verb::head;
    }
    // Reached only for a value outside the enumerators; GET is the fallback.
    return bhttp::verb::get;
}

// Keeps all state of one streamed exchange between calls: the parser and buffer_ persist from send
// to every next_chunk, so bytes read past the head during send stay in buffer_ and feed the first
// body read.
class Exchange final : public StreamExchange {
public:
    Exchange(const asio::any_io_executor& ex, Request req, bool https, std::string host, std::string port,
             std::string host_header, std::string target)
        : req_(std::move(req)),
          https_(https),
          host_(std::move(host)),
          port_(std::move(port)),
          host_header_(std::move(host_header)),
          target_(std::move(target)),
          resolver_(ex),
          plain_(ex) {}

    asio::awaitable<error::Status> send() override {
        auto [rec, endpoints] = co_await resolver_.async_resolve(host_, port_, use_tuple);
        if (rec) co_return error::fail(failure(req_.url, rec));
        auto [cec, ep] = co_await asio::async_connect(plain_, endpoints, use_tuple);
        if (cec) co_return error::fail(failure(req_.url, cec));
        if (https_) {
            // Each https exchange builds its own TLS context from the system roots and requires
            // the peer's certificate to verify against them.
            tls_ctx_.emplace(asio::ssl::context::tls_client);
            error_code ignored;
            tls_ctx_->set_default_verify_paths(ignored);
            tls_ctx_->set_verify_mode(asio::ssl::verify_peer);
            // plain_ is moved into the TLS stream and left moved-from; from here on the socket is
            // reached through tls_->next_layer(), which abort relies on.
            tls_.emplace(std::move(plain_), *tls_ctx_);
            SSL* ssl = tls_->native_handle();
            error_code aec;
            // An address literal cannot go into SNI, so an IP host is matched against the
            // certificate's IP entries, while a name is sent as SNI and matched against the
            // certificate's names.
            asio::ip::make_address(host_, aec);
            if (!aec)
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
            else {
                SSL_set_tlsext_host_name(ssl, host_.c_str());
                SSL_set1_host(ssl, host_.c_str());
            }
            auto [tec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, use_tuple);
            if (tec) co_return error::fail(failure(req_.url, tec));
        }
        // 11 is Beast's encoding of HTTP/1.1.
        bhttp::request<bhttp::string_body> out{to_verb(req_.method), target_, 11};
        out.set(bhttp::field::host, host_header_);
        for (const auto& h : req_.headers) out.insert(h.name, h.value);
        // The body is moved out of req_; only req_.url is read again afterwards, for error texts.
        out.body() = std::move(req_.body);
        out.prepare_payload();
        // The head is capped at 64 KiB; the body has no size limit, since it leaves in pieces
        // through next_chunk.
        parser_.header_limit(64 * 1024);
        buffer_.reserve(256 * 1024);  // reads take what has arrived, not 512 bytes at a time
        parser_.body_limit(boost::none);
        error_code ec;
        if (tls_) {
            auto [wec, n] = co_await bhttp::async_write(*tls_, out, use_tuple);
            ec = wec;
            if (!ec) std::tie(ec, n) = co_await bhttp::async_read_header(*tls_, buffer_, parser_, use_tuple);
        } else {
            auto [wec, n] = co_await bhttp::async_write(plain_, out, use_tuple);
            ec = wec;
            if (!ec) std::tie(ec, n) = co_await bhttp::async_read_header(plain_, buffer_, parser_, use_tuple);
        }
        if (ec) co_return error::fail(failure(req_.url, ec));
        // Stored in the base-class fields so status() and reason() can be read once send has
        // succeeded.
        status_ = parser_.get().result_int();
        reason_ = std::string(parser_.get().reason());
        co_return error::Status{};
    }

    // Each read points the buffer_body at `chunk`; the parser writes decoded body bytes there and
    // lowers body().size, so got is max minus what is left, e.g. 262144 - 200000 = 62144 bytes.
    asio::awaitable<Result<std::optional<std::string>>> next_chunk(std::size_t max) override {
        // Once the body is complete, every later call returns an empty optional.
        if (parser_.is_done()) co_return std::optional<std::string>();
        std::string chunk(max, '\0');
        while (true) {
            parser_.get().body().data = chunk.data();
            parser_.get().body().size = chunk.size();
            error_code ec;
            if (tls_)
                std::tie(ec, std::ignore) = co_await bhttp::async_read_some(*tls_, buffer_, parser_, use_tuple);
            else
                std::tie(ec, std::ignore) = co_await bhttp::async_read_some(plain_, buffer_, parser_, use_tuple);
            // need_buffer only means the piece is full, which is not an error here.
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) co_return error::fail(KrelError::from_message("error reading response body: " + ec.message()));
            std::size_t got = chunk.size() - parser_.get().body().size;
            if (got > 0) {
                chunk.resize(got);
                co_return std::optional<std::string>(std::move(chunk));
            }
            // A read that produced no body bytes (only framing, such as a chunk-size line) loops
            // to read again, unless that framing ended the body.
            if (parser_.is_done()) co_return std::optional<std::string>();
        }
    }

    void abort() override {
        error_code ignored;
        resolver_.cancel();
        // After send switched to TLS, plain_ is moved-from, so the live socket is the TLS stream's
        // lower layer; closing it makes a pending resolve, write or read complete with an error.
        auto& s = tls_ ? tls_->next_layer() : plain_;
        s.cancel(ignored);
        s.close(ignored);
    }

private:
    Request req_;
    bool https_;
    std::string host_, port_, host_header_, target_;
    tcp::resolver resolver_;
    tcp::socket plain_;
    // Declared before tls_, so it is destroyed after the stream that uses it.
    std::optional<asio::ssl::context> tls_ctx_;
    std::optional<asio::ssl::stream<tcp::socket>> tls_;
    beast::flat_buffer buffer_;
    bhttp::response_parser<bhttp::buffer_body> parser_;
};

}  // namespace

Result<std::unique_ptr<StreamExchange>> make_stream_exchange(const asio::any_io_executor& ex, Request req) {
    auto parsed = boost::urls::parse_absolute_uri(req.url);
    if (!parsed)
        return error::fail(
            KrelError::from_message("builder error: invalid URL `" + req.url + "`: " + parsed.error().message()));
    const auto& u = *parsed;
    bool https = u.scheme() == "https";
    if (!https && u.scheme() != "http")
        return error::fail(KrelError::from_message("builder error: URL scheme is not allowed in `" + req.url + "`"));
    std::string host = u.host_address();
    if (host.empty()) return error::fail(KrelError::from_message("builder error: URL has no host"));
    std::string port = u.has_port() ? std::string(u.port()) : (https ? "443" : "80");
    std::string target(u.encoded_target());
    if (target.empty() || target.front() != '/') target.insert(0, "/");
    std::string host_header(u.encoded_host_and_port());
    return std::unique_ptr<StreamExchange>(std::make_unique<Exchange>(
        ex, std::move(req), https, std::move(host), std::move(port), std::move(host_header), std::move(target)));
}

}  // namespace quorral_utils::http
