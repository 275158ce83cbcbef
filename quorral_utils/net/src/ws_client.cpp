// The WebSocket transport: Beast over plain TCP or OpenSSL.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "quorral_utils/net/ws_client.hpp"

namespace quorral_utils::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using error::fail;
using error::KrelError;

namespace {

// as_tuple makes each awaited operation return its error_code, and any count, as a tuple instead
// of throwing. Every co_await below unpacks that tuple and turns a non-zero code into a failure.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Only the error_code's message text is carried into the KrelError; its category and numeric value
// are dropped.
KrelError from_ec(const error_code& ec) { return KrelError::from_message(ec.message()); }

template <class Stream>
class ConnectionImpl final : public Connection {
public:
    // All arguments go to the websocket stream constructor: an executor for plain TCP, or an
    // executor and an SSL context for TLS.
    template <class... Args>
    explicit ConnectionImpl(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& ws() { return ws_; }

    // Beast runs the control callback only while a read is in progress, so pings and pongs reach
    // on_control_ only during read(). Close frames are not forwarded. The lambda captures this,
    // which is safe because it is stored inside ws_, a member.
    void install_control() {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            // on_control_ is checked on every frame, so it may be set or replaced after
            // install_control.
            if (!on_control_) return;
            if (kind == websocket::frame_type::ping)
                on_control_(ControlKind::Ping, std::string_view(payload.data(), payload.size()));
            else if (kind == websocket::frame_type::pong)
                on_control_(ControlKind::Pong, std::string_view(payload.data(), payload.size()));
        });
    }

    // Beast's async_read returns one complete message, joining its frames. buffer_ is cleared
    // first so the result holds only that message.
    asio::awaitable<Result<Message>> read() override {
        buffer_.clear();
        auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
        // error::closed means the close handshake has finished. It is reported as a Close message
        // with empty data rather than as a failure, so callers can end their read loop normally.
        if (ec == websocket::error::closed) co_return Message{MessageKind::Close, {}};
        if (ec) co_return fail(from_ec(ec));
        Message m;
        m.kind = ws_.got_text() ? MessageKind::Text : MessageKind::Binary;
        auto data = buffer_.cdata();
        // The bytes are copied out because buffer_ is cleared on the next read.
        m.data.assign(static_cast<const char*>(data.data()), data.size());
        co_return m;
    }

    // text() and binary() set a stream-wide mode that the next write uses, so each write sets it
    // first. Without this, a binary write after a text write would go out as text.
    asio::awaitable<Status> write_binary(std::span<const std::uint8_t> bytes) override {
        ws_.binary(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), use_tuple);
        if (ec) co_return fail(from_ec(ec));
        co_return Status{};
    }

    asio::awaitable<Status> write_text(std::string_view text) override {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), use_tuple);
        if (ec) co_return fail(from_ec(ec));
        co_return Status{};
    }

    // Ping payloads are truncated, not rejected, to ping_data's capacity. For example, a 200-byte
    // payload sends only its first max_size() bytes.
    asio::awaitable<Status> ping(std::string_view payload) override {
        websocket::ping_data data;
        auto part = payload.substr(0, data.max_size());
        data.assign(part.data(), part.size());
        auto [ec] = co_await ws_.async_ping(data, use_tuple);
        if (ec) co_return fail(from_ec(ec));
        co_return Status{};
    }

    asio::awaitable<Status> close() override {
        auto [ec] = co_await ws_.async_close(websocket::close_code::normal, use_tuple);
        if (ec) co_return fail(from_ec(ec));
        co_return Status{};
    }

    // Closes the TCP socket directly, with no close frame and no TLS shutdown. Pending operations
    // on the stream then complete with an error.
    void abort() override { beast::get_lowest_layer(ws_).close(); }

private:
    websocket::stream<Stream> ws_;
    // Reused by every read(); a returned Message holds its own copy of the data.
    beast::flat_buffer buffer_;
};

// host is used for resolving and for the certificate name check. host_header keeps the encoded
// host and port exactly as written in the URL, for the upgrade request.
struct Target {
    bool secure = false;
    std::string host;
    std::string port;
    std::string host_header;
    std::string path;
};

Result<Target> parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return fail(KrelError::from_message("invalid URL `" + url + "`: " + parsed.error().message()));
    const auto& u = *parsed;
    Target t;
    if (u.scheme() == "wss")
        t.secure = true;
    else if (u.scheme() != "ws")
        return fail(KrelError::from_message("URL scheme is not ws or wss in `" + url + "`"));
    t.host = u.host_address();
    if (t.host.empty()) return fail(KrelError::from_message("URL has no host in `" + url + "`"));
    t.port = u.has_port() ? std::string(u.port()) : (t.secure ? "443" : "80");
    t.host_header = u.encoded_host_and_port();
    t.path = u.encoded_target();
    if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
    return t;
}

// The options must be set before the WebSocket handshake, because the decorator only affects the
// upgrade request.
template <class Stream>
void set_options(websocket::stream<Stream>& ws, const http::HeaderList& headers) {
    // The handshake must finish within 30 seconds. There is no idle timeout and no automatic
    // keep-alive pings.
    websocket::stream_base::timeout timeouts{std::chrono::seconds(30), websocket::stream_base::none(), false};
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        // set replaces any earlier field of the same name, so if a name appears twice in headers,
        // the last value wins.
        for (const auto& h : headers) req.set(h.name, h.value);
    }));
    // Each write goes out as one frame. Incoming messages over 64 MiB make the read fail.
    ws.auto_fragment(false);
    ws.read_message_max(64 * 1024 * 1024);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    error_code ec;
    auto addr = asio::ip::make_address(h, ec);
    return !ec && addr.is_loopback();
}

// The steps run in order: parse, apply the plain-ws policy, resolve, TCP connect, and for TLS set
// the expected peer name and do the TLS handshake. Then set the options, install the control
// callback and do the WebSocket handshake. The first failure ends the coroutine with an error.
asio::awaitable<Result<std::shared_ptr<Connection>>> connect(std::string url, http::HeaderList headers) {
    try {
        auto target = parse_target(url);
        if (!target) co_return fail(std::move(target.error()));
        if (!target->secure && !is_loopback_host(target->host))
            co_return fail(KrelError::from_message("plain ws:// is only allowed to loopback hosts"));
        auto ex = co_await asio::this_coro::executor;
        tcp::resolver resolver(ex);
        auto [rec, endpoints] = co_await resolver.async_resolve(target->host, target->port, use_tuple);
        if (rec) co_return fail(from_ec(rec));

        if (!target->secure) {
            auto conn = std::make_shared<ConnectionImpl<beast::tcp_stream>>(ex);
            auto& lowest = beast::get_lowest_layer(conn->ws());
            auto [cec, ep] = co_await lowest.async_connect(endpoints, use_tuple);
            if (cec) co_return fail(from_ec(cec));
            // Disables Nagle's algorithm so that small frames are sent at once.
            lowest.socket().set_option(tcp::no_delay(true));
            set_options(conn->ws(), headers);
            conn->install_control();
            auto [hec] = co_await conn->ws().async_handshake(target->host_header, target->path, use_tuple);
            if (hec) co_return fail(from_ec(hec));
            co_return std::shared_ptr<Connection>(conn);
        }

        // The context is kept in a shared_ptr because the ssl_stream only refers to it.
        auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        error_code ignored;
        tls->set_default_verify_paths(ignored);  // honours SSL_CERT_FILE and SSL_CERT_DIR
        tls->set_verify_mode(asio::ssl::verify_peer);
        // TLS 1.0 and 1.1 are refused.
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        // The context must outlive the stream: keep it in the connection's deleter.
        auto* raw = new ConnectionImpl<Tls>(ex, *tls);
        // raw is owned by the shared_ptr at once, so every early co_return below frees the
        // connection and then the context.
        auto conn = std::shared_ptr<ConnectionImpl<Tls>>(raw, [tls](ConnectionImpl<Tls>* p) { delete p; });
        auto& lowest = beast::get_lowest_layer(conn->ws());
        auto [cec, ep] = co_await lowest.async_connect(endpoints, use_tuple);
        if (cec) co_return fail(from_ec(cec));
        lowest.socket().set_option(tcp::no_delay(true));
        SSL* ssl = conn->ws().next_layer().native_handle();
        error_code aec;
        // For an IP literal, the certificate must match that address, and no SNI is sent. For a
        // name, SNI is set and host-name checking is enabled. Both are set before the TLS
        // handshake, which performs the check.
        asio::ip::make_address(target->host, aec);
        if (!aec) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target->host.c_str()) != 1)
                co_return fail(KrelError::from_message("could not set the expected IP address"));
        } else if (SSL_set_tlsext_host_name(ssl, target->host.c_str()) != 1 ||
                   SSL_set1_host(ssl, target->host.c_str()) != 1) {
            co_return fail(KrelError::from_message("could not set the expected host name"));
        }
        // With verify_peer, this handshake fails on an untrusted chain or on a mismatch with the
        // name or address set above.
        auto [tec] = co_await conn->ws().next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
        if (tec) co_return fail(from_ec(tec));
        set_options(conn->ws(), headers);
        conn->install_control();
        auto [hec] = co_await conn->ws().async_handshake(target->host_header, target->path, use_tuple);
        if (hec) co_return fail(from_ec(hec));
        co_return std::shared_ptr<Connection>(conn);
    } catch (const std::exception& e) {
        // Exceptions, for example from set_option, which throws on a socket error, become
        // failures, so callers only ever see a Result.
        co_return fail(KrelError::from(e));
    }
}

}  // namespace quorral_utils::ws
