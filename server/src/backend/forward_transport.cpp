// Beast and TLS for the forwarder only; the handler logic is in proxy.cpp.
#include "backend/forward_transport.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "http/body_stream.hpp"
#include "http/ws_connection.hpp"
#include "http/ws_frame.hpp"
#include "quorral_utils/core/log.hpp"
#include "system/activity.hpp"

namespace vantelle_server::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using http::WsFrame;
using http::WsOpcode;

namespace {

constexpr const char* LOG = "vantelle_server::proxy";
// Completion errors come back as values in a tuple instead of exceptions, so each await checks its
// error code.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Upper bound on the bytes one Exchange::next() call returns.
constexpr std::size_t BODY_CHUNK = 64 * 1024;
// Largest WebSocket message relayed whole (fragments are joined first).
constexpr std::size_t WS_MESSAGE_LIMIT = 16 * 1024 * 1024;

// Verifies peers against the system roots; built once, never changed after.
asio::ssl::context& tls_context() {
    static asio::ssl::context ctx = [] {
        asio::ssl::context c(asio::ssl::context::tls_client);
        error_code ec;
        c.set_default_verify_paths(ec);
        c.set_verify_mode(asio::ssl::verify_peer);
        // Older protocol versions are refused during the handshake.
        SSL_CTX_set_min_proto_version(c.native_handle(), TLS1_2_VERSION);
        return c;
    }();
    return ctx;
}

// host is used for resolving, SNI and certificate checks, host_header is the encoded host and port
// for the Host field, and target is the path with its query.
struct Target {
    bool secure = false;
    std::string host;
    std::string port;
    std::string host_header;
    std::string target;
};

std::expected<Target, std::string> parse_target(const std::string& url, std::string_view secure,
                                                std::string_view plain) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected("builder error: invalid URL `" + url + "`: " + parsed.error().message());
    const auto& u = *parsed;
    Target t;
    if (u.scheme() == secure)
        t.secure = true;
    else if (u.scheme() != plain)
        return std::unexpected("builder error: URL scheme is not allowed in `" + url + "`");
    t.host = u.host_address();
    if (t.host.empty()) return std::unexpected("builder error: URL has no host in `" + url + "`");
    t.port = u.has_port() ? std::string(u.port()) : (t.secure ? "443" : "80");
    t.host_header = u.encoded_host_and_port();
    t.target = u.encoded_target();
    if (t.target.empty() || t.target.front() != '/') t.target.insert(0, "/");
    return t;
}

// An IP literal cannot be sent as SNI, so it is checked against the certificate's IP entries
// instead. A name is sent as SNI and checked against the certificate. False means an OpenSSL
// setter failed.
bool setup_tls(asio::ssl::stream<tcp::socket>& s, const std::string& host) {
    SSL* ssl = s.native_handle();
    error_code ec;
    asio::ip::make_address(host, ec);
    if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// async_connect tries the resolved endpoints in order and stops at the first that connects.
asio::awaitable<std::expected<tcp::socket, std::string>> connect(const Target& t) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, use_tuple);
    if (rec) co_return std::unexpected(rec.message());
    if (endpoints.empty()) co_return std::unexpected("could not resolve to any address");
    tcp::socket socket(ex);
    auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple);
    if (cec) co_return std::unexpected(cec.message());
    co_return std::move(socket);
}

// Method::Other has no matching verb and is sent as GET.
bhttp::verb to_verb(http::Method m) {
    switch (m) {
        case http::Method::Get: return bhttp::verb::get;
        case http::Method::Head: return bhttp::verb::head;
        case http::Method::Post: return bhttp::verb::post;
        case http::Method::Put: return bhttp::verb::put;
        case http::Method::Delete: return bhttp::verb::delete_;
        case http::Method::Patch: return bhttp::verb::patch;
        case http::Method::Options: return bhttp::verb::options;
        case http::Method::Connect: return bhttp::verb::connect;
        case http::Method::Trace: return bhttp::verb::trace;
        case http::Method::Other: break;
    }
    return bhttp::verb::get;
}

// One upstream exchange; after the head it is the caller's body stream.
template <class Stream>
class Exchange : public http::BodyStream {
public:
    template <class... Args>
    explicit Exchange(Args&&... args) : stream_(std::forward<Args>(args)...), chunk_(BODY_CHUNK) {
        parser_.header_limit(64 * 1024);
        // No body limit, since the body is handed out in chunks rather than held whole; the head
        // is capped at 64 KiB.
        parser_.body_limit(boost::none);
    }

    Stream& stream() { return stream_; }

    // Writes the request and reads only the response head; the body stays on the stream for
    // next().
    asio::awaitable<std::expected<UpstreamResponse, std::string>> run(const UpstreamRequest& r, const Target& t) {
        bhttp::request<bhttp::string_body> out{to_verb(r.method), t.target, 11};
        out.set(bhttp::field::host, t.host_header);
        for (const auto& h : r.headers) out.insert(h.name, h.value);
        // POST, PUT and PATCH carry a body, and so a Content-Length, even when it is empty.
        // prepare_payload sets that length from the string body.
        bool with_body = !r.body.empty() || r.method == http::Method::Post || r.method == http::Method::Put ||
                         r.method == http::Method::Patch;
        if (with_body) {
            out.body() = r.body;
            out.prepare_payload();
        }
        auto [wec, wn] = co_await bhttp::async_write(stream_, out, use_tuple);
        if (wec) co_return std::unexpected(wec.message());
        // A HEAD response has no body, so the parser is told not to expect one and is done after
        // the head.
        if (r.method == http::Method::Head) parser_.skip(true);
        auto [hec, hn] = co_await bhttp::async_read_header(stream_, buffer_, parser_, use_tuple);
        if (hec) co_return std::unexpected(hec.message());
        UpstreamResponse res;
        res.status = parser_.get().result_int();
        for (const auto& f : parser_.get())
            res.headers.push_back({std::string(f.name_string()), std::string(f.value())});
        co_return res;
    }

    // Each read points the parser at chunk_. Afterwards body.size is the space left, so the bytes
    // received are capacity minus remainder: 65536 − 65000 = 536. need_buffer only means chunk_ is
    // full. Reads that produce no body bytes loop, and an empty string marks the end of the body.
    asio::awaitable<std::expected<std::string, std::string>> next() override {
        while (!parser_.is_done()) {
            auto& body = parser_.get().body();
            body.data = chunk_.data();
            body.size = chunk_.size();
            auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser_, use_tuple);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) co_return std::unexpected(ec.message());
            std::size_t got = chunk_.size() - parser_.get().body().size;
            if (got > 0) co_return std::string(chunk_.data(), got);
        }
        co_return std::string();
    }

private:
    Stream stream_;
    beast::flat_buffer buffer_;
    bhttp::response_parser<bhttp::buffer_body> parser_;
    std::vector<char> chunk_;
};

// Frames to and from the backend: client frames are masked, server frames not.
template <class Stream>
class UpstreamFrames {
public:
    // leftover holds bytes read past the handshake head, which may already contain frames; they
    // are parsed before the socket is read again.
    UpstreamFrames(Stream& s, std::string leftover) : stream_(s), buffer_(std::move(leftover)) {}

    asio::awaitable<std::optional<WsFrame>> read() {
        char chunk[16384];
        while (true) {
            // Frames from the server are unmasked, so no mask is required. A frame over the limit
            // counts as a parse error and ends the relay.
            auto p = http::parse_frame(buffer_, /*require_mask=*/false, WS_MESSAGE_LIMIT);
            if (p.status == http::WsParse::Error) co_return std::nullopt;
            if (p.status == http::WsParse::Done) {
                // Only the consumed bytes are erased, so a following frame already in the buffer
                // is parsed on the next call.
                buffer_.erase(0, p.consumed);
                co_return std::move(p.frame);
            }
            auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk), use_tuple);
            // A read error, end of stream included, ends this direction of the relay.
            if (ec) co_return std::nullopt;
            buffer_.append(chunk, n);
        }
    }

    // Every frame gets a fresh random mask and is sent with FIN set, so reassembled messages go
    // upstream unfragmented.
    asio::awaitable<bool> send(WsOpcode op, std::string_view payload) {
        std::array<std::uint8_t, 4> mask{};
        RAND_bytes(mask.data(), int(mask.size()));
        std::string frame = http::encode_frame(op, payload, true, mask);
        auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(frame), use_tuple);
        co_return !ec;
    }

private:
    Stream& stream_;
    std::string buffer_;
};

// Joins a fragmented message; whole messages pass straight through.
struct Assembler {
    std::optional<WsOpcode> opcode;
    std::string data;

    enum Step { Deliver, Wait, Broken };
    // For example, Text fin=0 "ab" gives Wait, Continuation "cd" gives Wait, and Continuation
    // fin=1 "e" turns the frame into Text "abcde" and gives Deliver. A stray continuation, a new
    // data frame while one is open, or a join past the size limit gives Broken.
    Step take(WsFrame& f) {
        if (f.opcode == WsOpcode::Continuation) {
            if (!opcode) return Broken;
            data += f.payload;
            if (data.size() > WS_MESSAGE_LIMIT) return Broken;
            if (!f.fin) return Wait;
            f.opcode = *opcode;
            f.payload = std::move(data);
            opcode.reset();
            data.clear();
            return Deliver;
        }
        if (f.opcode == WsOpcode::Text || f.opcode == WsOpcode::Binary) {
            if (opcode) return Broken;
            if (f.fin) return Deliver;
            opcode = f.opcode;
            data = std::move(f.payload);
            return Wait;
        }
        // Control frames leave any open fragmented message untouched.
        return Deliver;  // control frames may come between fragments
    }
};

// Both directions run at once, and when either one returns the || operator cancels the other.
template <class Stream>
asio::awaitable<void> relay_frames(Stream& upstream, std::string leftover, http::WsConnection& local) {
    using namespace asio::experimental::awaitable_operators;
    UpstreamFrames<Stream> backend(upstream, std::move(leftover));

    auto local_to_backend = [&]() -> asio::awaitable<void> {
        Assembler joined;
        while (true) {
            auto f = co_await local.read_frame(WS_MESSAGE_LIMIT);
            if (!f) co_return;
            // Every frame, whole or fragment, counts as activity in either direction.
            touch_activity();
            auto step = joined.take(*f);
            if (step == Assembler::Broken) co_return;
            if (step == Assembler::Wait) continue;
            bool sent = true;
            switch (f->opcode) {
                // A Close from the local side is forwarded with an empty payload, which drops any
                // close code. A Ping from the local side goes upstream as a Ping.
                case WsOpcode::Close: co_await backend.send(WsOpcode::Close, {}); co_return;
                default: sent = co_await backend.send(f->opcode, f->payload); break;
            }
            if (!sent) co_return;
        }
    };
    auto backend_to_local = [&]() -> asio::awaitable<void> {
        Assembler joined;
        while (true) {
            auto f = co_await backend.read();
            if (!f) co_return;
            touch_activity();
            auto step = joined.take(*f);
            if (step == Assembler::Broken) co_return;
            if (step == Assembler::Wait) continue;
            bool sent = true;
            switch (f->opcode) {
                // The backend's Close ends the relay, and relay_ws then sends Close to the local
                // side. Backend pings are answered here with a Pong and not forwarded, and pongs
                // are dropped.
                case WsOpcode::Close: co_return;
                case WsOpcode::Ping: sent = co_await local.send_frame(WsOpcode::Pong, f->payload); break;
                case WsOpcode::Pong: break;
                default: sent = co_await local.send_frame(f->opcode, f->payload); break;
            }
            if (!sent) co_return;
        }
    };
    co_await (local_to_backend() || backend_to_local());
}

template <class Stream>
asio::awaitable<std::expected<std::string, std::string>> ws_handshake(Stream& s, const UpstreamWsRequest& r,
                                                                      const Target& t) {
    // 16 random bytes encode to 24 base64 characters plus a NUL, which fits the 32-byte buffer, so
    // n is 24.
    std::array<unsigned char, 16> raw{};
    RAND_bytes(raw.data(), int(raw.size()));
    unsigned char b64[32];
    int n = EVP_EncodeBlock(b64, raw.data(), int(raw.size()));
    std::string key(reinterpret_cast<char*>(b64), std::size_t(n));

    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, t.target, 11};
    req.set(bhttp::field::host, t.host_header);
    req.set(bhttp::field::connection, "Upgrade");
    req.set(bhttp::field::upgrade, "websocket");
    req.set(bhttp::field::sec_websocket_version, "13");
    req.set(bhttp::field::sec_websocket_key, key);
    // Cookie and subprotocol are sent only when the local request had them.
    if (r.cookie) req.set(bhttp::field::cookie, *r.cookie);
    if (r.subprotocol) req.set(bhttp::field::sec_websocket_protocol, *r.subprotocol);
    auto [wec, wn] = co_await bhttp::async_write(s, req, use_tuple);
    if (wec) co_return std::unexpected(wec.message());

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);  // a 101 has no body; anything after the head is frames
    auto [rec, rn] = co_await bhttp::async_read_header(s, buffer, parser, use_tuple);
    if (rec) co_return std::unexpected(rec.message());
    const auto& head = parser.get();
    // Any status other than 101 fails the upgrade, and the status and reason go into the error.
    if (head.result_int() != 101)
        co_return std::unexpected("HTTP error: " + std::to_string(head.result_int()) + " " +
                                  std::string(head.reason()));
    auto accept = head.find(bhttp::field::sec_websocket_accept);
    // The accept header must match the value derived from the key sent above, or the connection is
    // refused.
    if (accept == head.end() || accept->value() != http::websocket_accept_key(key))
        co_return std::unexpected("the backend's handshake answer does not match the key");
    // Bytes buffered past the head are the first frames, and they are handed on to the frame
    // reader.
    auto left = buffer.data();
    co_return std::string(static_cast<const char*>(left.data()), left.size());
}

}  // namespace

// Only http and https are accepted here. Errors after parsing are prefixed with the request URL.
asio::awaitable<std::expected<UpstreamResponse, std::string>> send_upstream(UpstreamRequest request) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("error sending request for url (" + request.url + "): " + why);
    };
    auto target = parse_target(request.url, "https", "http");
    if (!target) co_return std::unexpected(target.error());
    auto socket = co_await connect(*target);
    if (!socket) co_return fail(socket.error());
    if (!target->secure) {
        auto x = std::make_shared<Exchange<tcp::socket>>(std::move(*socket));
        auto head = co_await x->run(request, *target);
        if (!head) co_return fail(head.error());
        // The response holds the Exchange as its body stream, so the connection stays open while
        // the caller reads the body through next().
        head->body = x;
        co_return std::move(*head);
    }
    auto x = std::make_shared<Exchange<asio::ssl::stream<tcp::socket>>>(std::move(*socket), tls_context());
    // The host name must be set before the handshake so that SNI is sent and the certificate is
    // checked against it.
    if (!setup_tls(x->stream(), target->host)) co_return fail("could not set the expected host name");
    auto [tec] = co_await x->stream().async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tec) co_return fail(tec.message());
    auto head = co_await x->run(request, *target);
    if (!head) co_return fail(head.error());
    head->body = x;
    co_return std::move(*head);
}

// Only checks that the URL parses; any scheme passes.
bool is_valid_uri(const std::string& url) { return boost::urls::parse_uri(url).has_value(); }

// Applies the same ws/wss and host checks as relay_ws, without opening a connection.
std::expected<void, std::string> check_ws_request(const UpstreamWsRequest& request) {
    auto t = parse_target(request.url, "wss", "ws");
    if (!t) return std::unexpected(t.error());
    return {};
}

// A failure before the relay only logs and returns without sending Close to the local side; Close
// is sent only after the relay ends.
asio::awaitable<void> relay_ws(UpstreamWsRequest request, std::shared_ptr<http::WsConnection> local) {
    auto target = parse_target(request.url, "wss", "ws");
    if (!target) {
        QU_LOG_ERROR(LOG, "server ws upstream connect failed: {}", target.error());
        co_return;
    }
    auto socket = co_await connect(*target);
    if (!socket) {
        QU_LOG_ERROR(LOG, "server ws upstream connect failed: {}", socket.error());
        co_return;
    }
    if (!target->secure) {
        auto left = co_await ws_handshake(*socket, request, *target);
        if (!left) {
            QU_LOG_ERROR(LOG, "server ws upstream connect failed: {}", left.error());
            co_return;
        }
        co_await relay_frames(*socket, std::move(*left), *local);
    } else {
        asio::ssl::stream<tcp::socket> tls(std::move(*socket), tls_context());
        if (!setup_tls(tls, target->host)) {
            QU_LOG_ERROR(LOG, "server ws upstream connect failed: could not set the expected host name");
            co_return;
        }
        auto [tec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
        // Starting with the TLS error lets one check below cover both a failed TLS handshake and a
        // failed WebSocket handshake.
        std::expected<std::string, std::string> left = std::unexpected(tec.message());
        if (!tec) left = co_await ws_handshake(tls, request, *target);
        if (!left) {
            QU_LOG_ERROR(LOG, "server ws upstream connect failed: {}", left.error());
            co_return;
        }
        co_await relay_frames(tls, std::move(*left), *local);
    }
    (void)co_await local->send_frame(WsOpcode::Close, {});
}

}  // namespace vantelle_server::proxy
