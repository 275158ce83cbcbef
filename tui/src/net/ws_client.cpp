#include "net/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

namespace vantelle::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
using quorral_utils::error::KrelError;
using tcp = asio::ip::tcp;

struct Connection::Impl {
    explicit Impl(asio::any_io_executor ex) : stream(ex) {}
    beast::websocket::stream<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

asio::awaitable<quorral_utils::error::Result<std::shared_ptr<Connection>>> Connection::connect(std::string url) {
    auto parsed = boost::urls::parse_uri(url);
    // Only the plain "ws" scheme is accepted; "wss" and unparsable text fail.
    if (!parsed || parsed->scheme() != "ws")
        co_return quorral_utils::error::fail(KrelError::from_message("URL error: invalid ws address"));
    std::string host = parsed->host();
    // Without an explicit port, 80 is used for both the connect and the Host header.
    std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
    std::string target = std::string(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

    auto ex = co_await asio::this_coro::executor;
    auto impl = std::make_unique<Impl>(ex);
    // use_awaitable throws on error; the catch turns resolve, connect and handshake failures into
    // one error result.
    try {
        tcp::resolver resolver(ex);
        auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
        co_await beast::get_lowest_layer(impl->stream).async_connect(endpoints, asio::use_awaitable);
        // Applies Beast's suggested client-side time-outs before the handshake starts.
        impl->stream.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
        co_await impl->stream.async_handshake(host + ":" + port, target, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        co_return quorral_utils::error::fail(KrelError::from_message(e.code().message()));
    }
    // A single incoming message may be up to 64 MiB.
    impl->stream.read_message_max(64 * 1024 * 1024);
    co_return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

asio::awaitable<Incoming> Connection::read() {
    // Cleared on every read, so data holds exactly one message.
    impl_->buffer.clear();
    auto [ec, n] = co_await impl_->stream.async_read(impl_->buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    // as_tuple hands back the error code instead of throwing.
    if (ec == beast::websocket::error::closed) co_return Incoming{Incoming::Close, {}};
    if (ec == asio::error::eof) co_return Incoming{Incoming::End, {}};
    if (ec) co_return Incoming{Incoming::Error, ec.message()};
    Incoming in;
    in.kind = impl_->stream.got_text() ? Incoming::Text : Incoming::Binary;
    in.data = beast::buffers_to_string(impl_->buffer.data());
    co_return in;
}

asio::awaitable<quorral_utils::error::Status> Connection::send_text(std::string text) {
    // Switches the stream to text frames for this write and any later ones.
    impl_->stream.text(true);
    auto [ec, n] = co_await impl_->stream.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return quorral_utils::error::fail(KrelError::from_message(ec.message()));
    co_return quorral_utils::error::Status{};
}

void Connection::drop() {
    // Errors are ignored, and no close frame is sent; the TCP socket is simply shut down and
    // closed.
    boost::system::error_code ec;
    beast::get_lowest_layer(impl_->stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(impl_->stream).socket().close(ec);
}

}  // namespace vantelle::ws
