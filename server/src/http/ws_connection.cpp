/*
 * Wraps a connection whose WebSocket handshake is done and moves whole frames over its socket. The
 * reads `read` and `read_frame` share `buffer_`, which starts with any bytes read past the
 * handshake. Each read first tries to parse a frame from the front of `buffer_`, and only reads
 * the socket when the frame is incomplete. Writes encode one unmasked frame, arm the connection's
 * write deadline and cancel it once the write ends. `close` and the destructor hand the actual
 * close to the socket's executor.
 */
#include "http/ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/connection.hpp"
#include "http/ws_frame.hpp"

namespace vantelle_server::http {

namespace asio = boost::asio;

// `already_read` may already hold one or more whole frames, so the first read can return without
// touching the socket.
WsConnection::WsConnection(std::shared_ptr<detail::Connection> conn, std::string already_read)
    : conn_(std::move(conn)), buffer_(std::move(already_read)) {}

WsConnection::~WsConnection() { close(); }

asio::awaitable<bool> WsConnection::send_text(std::string_view text) {
    std::string frame = encode_frame(WsOpcode::Text, text);
    // The deadline is armed with the shared pointer, so the connection outlives a timer that fires
    // mid-write.
    conn_->arm_write_deadline(conn_);
    auto [ec, n] = co_await asio::async_write(conn_->socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    // Cancelled whether the write succeeded or failed, so a finished write is never cut off by a
    // late timer.
    conn_->write_deadline.cancel();
    co_return !ec;
}

asio::awaitable<WsIncoming> WsConnection::read() {
    char chunk[8192];
    while (true) {
        // NeedMore falls through to the socket read below, and the parse is then retried on the
        // longer buffer.
        WsParse p = parse_frame(buffer_, /*require_mask=*/true);
        if (p.status == WsParse::Error) co_return WsIncoming{WsIncoming::End, {}};
        if (p.status == WsParse::Done) {
            // Only the parsed frame is dropped; bytes of any following frame stay buffered for the
            // next call.
            buffer_.erase(0, p.consumed);
            switch (p.frame.opcode) {
                case WsOpcode::Text:
                    // A text frame with fin clear starts a fragmented message; it and its
                    // continuation frames (opcode 0, default branch) come back as Ignored.
                    if (p.frame.fin) co_return WsIncoming{WsIncoming::Text, std::move(p.frame.payload)};
                    co_return WsIncoming{WsIncoming::Ignored, {}};
                case WsOpcode::Close: co_return WsIncoming{WsIncoming::Close, {}};
                default: co_return WsIncoming{WsIncoming::Ignored, {}};
            }
        }
        // A read error or end of stream maps to End, even with a partial frame still buffered.
        auto [ec, n] = co_await conn_->socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return WsIncoming{WsIncoming::End, {}};
        buffer_.append(chunk, n);
    }
}

asio::awaitable<std::optional<WsFrame>> WsConnection::read_frame(std::size_t max_payload) {
    char chunk[16384];
    while (true) {
        // A frame whose declared length exceeds `max_payload` is an Error here, before its payload
        // is read, and comes back as nullopt.
        WsParse p = parse_frame(buffer_, /*require_mask=*/true, max_payload);
        if (p.status == WsParse::Error) co_return std::nullopt;
        if (p.status == WsParse::Done) {
            buffer_.erase(0, p.consumed);
            // Control frames are returned as parsed, unanswered; the caller decides on pongs and
            // close replies.
            co_return std::move(p.frame);
        }
        auto [ec, n] = co_await conn_->socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        buffer_.append(chunk, n);
    }
}

asio::awaitable<bool> WsConnection::send_frame(WsOpcode opcode, std::string_view payload) {
    std::string frame = encode_frame(opcode, payload);
    conn_->arm_write_deadline(conn_);
    auto [ec, n] = co_await asio::async_write(conn_->socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    conn_->write_deadline.cancel();
    co_return !ec;
}

asio::awaitable<bool> WsConnection::pause(std::chrono::milliseconds d) {
    // Shares the connection's `deadline` timer, so cancelling that timer (as on close) wakes this
    // wait early with an error.
    conn_->deadline.expires_after(d);
    auto [ec] = co_await conn_->deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    // Success needs both a normal timer expiry and a still-open socket.
    co_return !ec && conn_->socket.is_open();
}

void WsConnection::close() {
    // Posting runs the close on the socket's executor; the lambda's copy of the pointer keeps the
    // connection alive until then. Does nothing when `conn_` is null.
    if (conn_) asio::post(conn_->socket.get_executor(), [c = conn_] { c->close(); });
}

}  // namespace vantelle_server::http
