// The only file that uses Boost.Beast: HTTP/1.1 parsing and serialising.
#include "http/listener.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include <cstring>

#include "http/body_stream.hpp"
#include "http/connection.hpp"
#include "http/peer_user.hpp"
#include "http/ws_connection.hpp"
#include "async/notify.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle_server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using detail::Connection;
using quorral_utils::error::KrelError;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

namespace {

// Logger name shared by every message in this file.
constexpr const char* LOG = "vantelle_server::http";
// Most a connection's read buffer holds: a request head (Beast allows 8 KiB)
// or one chunk-size line with its extensions or one trailer line. Anything
// longer is refused with 400 instead of growing the buffer without end.
constexpr std::size_t READ_BUFFER_LIMIT = 16 * 1024;

// Operating-system errors keep their errno through io_error; any other category keeps only its
// message text.
KrelError os_error(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == asio::error::get_system_category())
        return quorral_utils::fs::io_error(ec.value());
    return KrelError::from_message(ec.message());
}

// Closes the connection unless the current read finishes in time.
void arm_deadline(const std::shared_ptr<Connection>& c, std::chrono::milliseconds d) {
    // Setting a new expiry cancels any earlier wait, so only the latest deadline can close the
    // connection.
    c->deadline.expires_after(d);
    // A weak pointer, so a pending timer does not keep a finished connection alive. A cancelled
    // wait (ec set) does nothing.
    c->deadline.async_wait([w = std::weak_ptr<Connection>(c)](boost::system::error_code ec) {
        if (ec) return;
        if (auto conn = w.lock()) conn->close();
    });
}

// Copies the method, target and every header field in the order received. The body is filled in
// later by serve_requests, once its state is known.
Request to_request(const bhttp::request_parser<bhttp::string_body>& parser, std::uint16_t local_port) {
    const auto& m = parser.get();
    Request r = Request::make(method_from_text(std::string_view(m.method_string().data(), m.method_string().size())),
                              std::string(m.target()));
    r.local_port = local_port;
    for (const auto& f : m) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    return r;
}

// Converts a handler's Response into a Beast message, moving the body out of res.
bhttp::response<bhttp::string_body> to_beast(Response& res, unsigned version, bool keep_alive, bool head) {
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    for (const auto& h : res.headers) out.set(h.name, h.value);
    // A 101 reply goes out with only the handler's headers, without keep-alive or length fields,
    // because the connection changes protocol after it.
    if (res.status == 101) return out;
    out.keep_alive(keep_alive);
    if (head) {
        // A HEAD reply states the length the body would have and sends no body.
        out.content_length(res.body.size());
    } else {
        out.body() = std::move(res.body);
        out.prepare_payload();
    }
    return out;
}

// Header first, then the body as chunks as the stream yields them. False when
// the connection is no longer usable (a write failed or the source broke, in
// which case the missing last chunk tells the client the body is incomplete).
asio::awaitable<bool> write_streamed(const std::shared_ptr<Connection>& c, Response& res, unsigned version,
                                     bool keep_alive, bool head) {
    bhttp::response<bhttp::empty_body> out{static_cast<bhttp::status>(res.status), version};
    for (const auto& h : res.headers) out.insert(h.name, h.value);
    out.keep_alive(keep_alive);
    // HEAD, 204, 304 and 1xx replies carry no body, so they get neither chunked encoding nor
    // chunks.
    bool bodiless = head || res.status == 204 || res.status == 304 || res.status < 200;
    if (!bodiless) out.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr{out};
    // Each write has the write deadline; waiting for the source has none.
    c->arm_write_deadline(c);
    auto [ec, n] = co_await bhttp::async_write_header(c->socket, sr, asio::as_tuple(asio::use_awaitable));
    // Each write's deadline is cancelled as soon as it completes, so the time spent waiting on
    // res.stream->next() is never cut short.
    c->write_deadline.cancel();
    if (ec) co_return false;
    if (bodiless) co_return true;
    while (true) {
        auto piece = co_await res.stream->next();
        // A source error ends without the last chunk, so the client can tell the body was cut
        // short.
        if (!piece) co_return false;
        if (piece->empty()) break;
        c->arm_write_deadline(c);
        auto [wec, wn] = co_await asio::async_write(c->socket, bhttp::make_chunk(asio::buffer(*piece)),
                                                    asio::as_tuple(asio::use_awaitable));
        c->write_deadline.cancel();
        if (wec) co_return false;
    }
    c->arm_write_deadline(c);
    auto [lec, ln] =
        co_await asio::async_write(c->socket, bhttp::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
    c->write_deadline.cancel();
    co_return !lec;
}

}  // namespace

// State shared by the accept loop, every connection task and stop. The acceptor runs on strand,
// and stopping and failure are only touched there.
struct Listener::Impl {
    Impl(asio::io_context& io, Dispatch d, ListenerOptions o)
        : ioc(io), strand(asio::make_strand(io)), acceptor(strand), dispatch(std::move(d)), options(o) {}

    asio::io_context& ioc;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    Dispatch dispatch;
    ListenerOptions options;
    std::uint16_t port = 0;
    std::mutex mutex;
    // Weak pointers, so closed connections are freed; expired ones are pruned lazily in track.
    std::vector<std::weak_ptr<Connection>> connections;
    bool stopping = false;
    // Atomic because start sets it from the caller's thread, while stop reads it on the strand.
    std::atomic<bool> started{false};
    // Set to true once the accept loop has ended, or by stop when the loop was never started.
    Watch stopped;
    std::optional<KrelError> failure;  // what ended the accept loop, when not a stop

    // Expired entries are purged only when the list holds 64 or more, which keeps the cost of
    // tracking low while connections come and go.
    void track(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(mutex);
        if (connections.size() >= 64)
            std::erase_if(connections, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections.push_back(c);
    }
};

namespace {

// True for the parser's own errors (malformed input, limits), which get a 400;
// false for a peer that went away, which gets nothing.
bool is_malformed(const boost::system::error_code& ec) {
    // All of Beast's HTTP errors share one category; getting it from bad_target is just a way to
    // name that category. end_of_stream and partial_message mean the peer closed the connection,
    // not that the input was bad.
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Writes the refusal and closes the connection gently: what the peer still
// sends is read and dropped for a moment, so that closing with unread bytes
// does not reset the connection before the peer has read the reply.
asio::awaitable<void> write_refusal(const std::shared_ptr<Connection>& c, const Error& error) {
    Response res = to_response(error);
    // HTTP/1.1 with keep-alive off, so the reply announces that the connection closes.
    auto out = to_beast(res, 11, false, false);
    c->arm_write_deadline(c);
    auto [wec, wn] = co_await bhttp::async_write(c->socket, out, asio::as_tuple(asio::use_awaitable));
    c->write_deadline.cancel();
    if (wec) co_return;
    boost::system::error_code ignored;
    // Half-closing sends FIN after the reply while the read side stays open for draining.
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Draining lasts at most 500 ms, and the loop also stops after about 1 MiB (1 << 20 bytes). A
    // peer that keeps sending cannot hold the task for long.
    arm_deadline(c, std::chrono::milliseconds(500));
    char sink[4096];
    for (std::size_t dropped = 0; dropped < (std::size_t(1) << 20);) {
        auto [rec, rn] = co_await c->socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        dropped += rn;
    }
    c->deadline.cancel();
}

// The peer socket's owner is the user this server runs as; looked up once per connection.
bool from_same_user(const tcp::socket& socket) {
    // A failure to get either endpoint counts as another user, so the connection is refused.
    boost::system::error_code e1, e2;
    auto local = socket.local_endpoint(e1);
    auto remote = socket.remote_endpoint(e2);
    if (e1 || e2) return false;
    sockaddr_storage local_addr{}, remote_addr{};
    std::memcpy(&local_addr, local.data(), local.size());
    std::memcpy(&remote_addr, remote.data(), remote.size());
    // The addresses are copied into sockaddr_storage so peer_socket_owner can take IPv4 and IPv6
    // endpoints alike.
    auto owner = peer_socket_owner(remote_addr, local_addr);
    if (!owner) QU_LOG_WARN(LOG, "the owner of a connecting socket could not be found; refused");
    // Compared with the effective user id; an owner that cannot be found is refused.
    return owner && *owner == ::geteuid();
}

// Serves requests on one connection one after another, keeping alive when allowed, until the
// connection closes, a write fails or the connection is handed to a WebSocket upgrade.
asio::awaitable<void> serve_requests(std::shared_ptr<Listener::Impl> L, std::shared_ptr<Connection> c) {
    if (L->options.same_user_only && !from_same_user(c->socket)) {
        // Named, not a temporary in the co_await: g++ 12 destroys those twice.
        const Error refusal{403, "forbidden: the connection comes from another local user"};
        co_await write_refusal(c, refusal);
        co_return;
    }
    // One buffer outlives every request, so bytes read past one request serve as the start of the
    // next; its limit bounds each head.
    beast::flat_buffer buffer(READ_BUFFER_LIMIT);
    while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        // The body limit is lifted while the header is read, so a declared length can be checked
        // by hand and the request still dispatched with a DeclaredTooLarge state instead of
        // failing in the parser.
        parser.body_limit(boost::none);  // checked below, after the header
        // The request timeout covers reading the head and body; it is cancelled just before the
        // handler runs.
        arm_deadline(c, L->options.request_timeout);
        auto [ec, n] =
            co_await bhttp::async_read_header(c->socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (is_malformed(ec)) {
                const Error refusal{400, "bad request", Error::Form::Text};
                co_await write_refusal(c, refusal);
            }
            break;
        }
        Request req = to_request(parser, L->port);
        bool must_close = false;
        // Example: Content-Length of BODY_LIMIT + 1 is not read at all. The handler sees
        // DeclaredTooLarge, and the connection closes after the reply because the unread body
        // would corrupt the next request.
        if (auto len = parser.content_length(); len && *len > BODY_LIMIT) {
            req.body_state = BodyState::DeclaredTooLarge;
            req.declared_length = *len;
            must_close = true;
        } else if (!parser.is_done()) {
            // A chunked or unsized body is read with the limit on, so it overflows as body_limit
            // instead of growing without end.
            parser.body_limit(BODY_LIMIT);
            auto [ec2, n2] = co_await bhttp::async_read(c->socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (ec2 == bhttp::error::body_limit) {
                req.body_state = BodyState::Overflow;
                must_close = true;
            } else if (ec2) {
                // A malformed chunked body (bad sizes, endless extensions or
                // trailers) is answered; a peer that went away is not.
                c->deadline.cancel();
                if (is_malformed(ec2)) {
                    const Error refusal{400, "malformed request body: " + ec2.message(), Error::Form::Text};
                    co_await write_refusal(c, refusal);
                }
                break;
            }
        }
        c->deadline.cancel();
        // The parser's body is moved only for a complete read; refused states leave req.body
        // empty.
        if (req.body_state == BodyState::Complete) req.body = std::move(parser.get().body());
        unsigned version = parser.get().version();
        // A refused body forces close even if the client asked for keep-alive.
        bool keep = parser.get().keep_alive() && !must_close;
        bool head = req.method == Method::Head;

        // The handler runs with no read or write deadline armed.
        Response res = co_await L->dispatch(req);
        if (res.stream) {
            bool usable = co_await write_streamed(c, res, version, keep, head);
            // Dropping the stream here releases its source before the next request is read.
            res.stream.reset();
            if (!usable || !keep) break;
            continue;
        }
        // Taken out of res before to_beast moves the body, and keep-alive is turned off in the
        // reply when an upgrade follows.
        std::shared_ptr<Upgrade> upgrade = std::move(res.upgrade);
        auto out = to_beast(res, version, keep && !upgrade, head);
        c->arm_write_deadline(c);
        auto [wec, wn] = co_await bhttp::async_write(c->socket, out, asio::as_tuple(asio::use_awaitable));
        c->write_deadline.cancel();
        if (wec) break;
        if (upgrade) {
            // Bytes already read past the upgrade request are handed to the WebSocket, so frames
            // the client sent early are not lost.
            auto ws = std::make_shared<WsConnection>(c, beast::buffers_to_string(buffer.data()));
            co_await upgrade->run(std::move(ws));
            // The upgrade now owns the connection; the loop ends here, and serve closes the
            // connection once run returns.
            co_return;
        }
        if (!keep) break;
    }
}

// An exception from one connection (a handler, the parser) ends that
// connection only; it must never reach the run loop of the pool.
asio::awaitable<void> serve(std::shared_ptr<Listener::Impl> L, std::shared_ptr<Connection> c) {
    // Catching here ends this connection only; serve then closes it.
    try {
        co_await serve_requests(L, c);
    } catch (const std::exception& e) {
        QU_LOG_ERROR(LOG, "connection closed after an error: {}", e.what());
    }
    // Runs after both a normal end and a caught exception, so the descriptor is always released.
    c->close();
}

// Errors after which accepting can go on (resources short for a moment, a
// connection gone before it was taken).
bool is_transient_accept_error(const boost::system::error_code& ec) {
    namespace e = asio::error;
    // These codes are retried after a pause. Any other code stops the accept loop and is reported
    // by wait.
    return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory || ec == e::connection_aborted ||
           ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM || ec.value() == EAGAIN ||
           ec.value() == EINTR;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> L) {
    while (true) {
        // Each connection gets its own strand, so its socket, timers and handler steps never run
        // at the same time.
        auto conn_strand = asio::make_strand(L->ioc);
        auto [ec, socket] = co_await L->acceptor.async_accept(conn_strand, asio::as_tuple(asio::use_awaitable));
        // Checked first, so an accept that completes after stop closed the acceptor is dropped.
        if (L->stopping || ec == asio::error::operation_aborted) break;
        if (ec && !is_transient_accept_error(ec)) {
            QU_LOG_ERROR(LOG, "accept failed, the listener stops: {}", ec.message());
            L->failure = os_error(ec);
            break;
        }
        if (ec) {
            // Out of descriptors and the like: keep serving the connections we have.
            QU_LOG_WARN(LOG, "accept failed: {}", ec.message());
            // The 100 ms pause runs on the listener's strand and gives freed descriptors time to
            // return before the next accept.
            asio::steady_timer pause(L->strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(std::move(socket), L->options.write_timeout);
        // Tracked before the task starts, so a stop from this point on reaches the connection.
        L->track(c);
        // Errors that escape serve are logged here, so none of them reaches the io_context run
        // loop.
        asio::co_spawn(conn_strand, serve(L, c), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                QU_LOG_ERROR(LOG, "connection task ended by an error: {}", ex.what());
            } catch (...) {
                QU_LOG_ERROR(LOG, "connection task ended by an unknown error");
            }
        });
    }
    // Every way out of the loop sends this, which releases stop and wait.
    L->stopped.send(true);
}

}  // namespace

// Opens, configures, binds and listens in that order, stopping at the first error; the listener
// returned does not accept until start.
Result<std::shared_ptr<Listener>> Listener::bind(asio::io_context& ioc, const std::string& host, std::uint16_t port,
                                                 Dispatch dispatch, ListenerOptions options) {
    auto impl = std::make_shared<Impl>(ioc, std::move(dispatch), options);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return quorral_utils::error::fail(os_error(ec));
    tcp::endpoint ep(address, port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return quorral_utils::error::fail(os_error(ec));
    // Reads the port actually bound, so binding port 0 reports the port the system chose.
    impl->port = impl->acceptor.local_endpoint(ec).port();
    return std::shared_ptr<Listener>(new Listener(impl));
}

Listener::~Listener() = default;

std::uint16_t Listener::port() const { return impl_->port; }

// Calling start more than once spawns more than one accept loop on the same acceptor.
void Listener::start() {
    impl_->started = true;
    asio::co_spawn(impl_->strand, accept_loop(impl_), asio::detached);
}

// Closes the acceptor on its strand, then posts close to each tracked connection's own strand,
// then waits for the accept loop to report it has ended.
asio::awaitable<void> Listener::stop() {
    auto L = impl_;
    asio::post(L->strand, [L] {
        L->stopping = true;
        boost::system::error_code ignored;
        L->acceptor.close(ignored);
        // Without this, stopping a listener that never started would wait for ever, since no
        // accept loop would send stopped.
        if (!L->started) L->stopped.send(true);
    });
    std::vector<std::weak_ptr<Connection>> open;
    {
        std::lock_guard lock(L->mutex);
        // Swapping empties the list under the lock, so connections are closed outside it.
        open.swap(L->connections);
    }
    for (auto& w : open)
        if (auto c = w.lock()) asio::post(c->socket.get_executor(), [c] { c->close(); });
    // Returns once accepting has ended; connections closed just above may still be unwinding their
    // tasks.
    co_await L->stopped.until(true);
}

// Succeeds after a stop; it fails with the recorded error when the accept loop ended because of a
// non-transient error.
asio::awaitable<Status> Listener::wait() {
    co_await impl_->stopped.until(true);
    if (impl_->failure) co_return quorral_utils::error::fail(*impl_->failure);
    co_return Status{};
}

// A one-shot GET to a loopback port, returning the status and body. A failed connect, write or
// read, or a timeout, gives nullopt. The body is capped at BODY_LIMIT.
asio::awaitable<std::optional<std::pair<unsigned, std::string>>> local_get(std::uint16_t port, std::string path,
                                                                           std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    asio::steady_timer timer(ex, timeout);
    // Captures the socket by reference; this is valid because the lambda's coroutine is awaited
    // before local_get returns.
    auto exchange = [&]() -> asio::awaitable<std::optional<std::pair<unsigned, std::string>>> {
        auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                                  asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        bhttp::request<bhttp::empty_body> req{bhttp::verb::get, path, 11};
        req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
        req.keep_alive(false);
        auto [wec, wn] = co_await bhttp::async_write(socket, req, asio::as_tuple(asio::use_awaitable));
        if (wec) co_return std::nullopt;
        beast::flat_buffer buffer;
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(BODY_LIMIT);
        auto [rec, rn] = co_await bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (rec) co_return std::nullopt;
        co_return std::make_pair(parser.get().result_int(), std::move(parser.get().body()));
    };
    // Whichever side finishes first cancels the other; index 0 means the exchange finished, with
    // or without a result, before the timer fired.
    auto result = co_await (exchange() || timer.async_wait(asio::use_awaitable));
    if (result.index() == 0) co_return std::get<0>(std::move(result));
    co_return std::nullopt;
}

}  // namespace vantelle_server::http
