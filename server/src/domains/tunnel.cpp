/*
 * Runs one client session of a reverse tunnel, and works out which tunnel server URL goes with a
 * backend URL. run_tunnel_once opens a WebSocket, sends a ClientHello with the token and waits for
 * a ServerHello whose status is "ok". It then decodes binary control packets. Each Open starts a
 * handle_stream task that connects to the local port on loopback and pumps bytes both ways. Data
 * and End packets reach that task through its mailbox, looked up in a StreamMap shared by the
 * session and its tasks. Every outgoing frame goes through one Sink, and a SessionEnd guard winds
 * up the streams and the connection however the session ends.
 */
#include "domains/tunnel.hpp"

#include <mutex>
#include <unordered_map>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/rwlock.hpp"
#include "domains/frames.hpp"
#include "domains/task.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/ws_client.hpp"

namespace vantelle_server::domains {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
// Logger name shared by every message this file writes.
constexpr const char* LOG = "vantelle_server::domains";
// Completion token that hands back the error code as part of the result instead of throwing, so
// each failed read, write or connect is handled inline.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// An empty view counts as all digits, because the loop never runs.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string derive_domains_ws_url(std::string_view backend_base) {
    std::string_view rest = trim_slashes(backend_base);
    std::string scheme = "ws://";
    if (rest.starts_with("https://")) {
        scheme = "wss://";
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    }
    // The authority ends at the first slash after the scheme, or at the end of the text when there
    // is no path.
    std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // rfind takes the last colon, and the port is split off only when everything after it is
    // digits; otherwise the whole authority is compared as the host.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
        // An authority such as ":9400" has an empty host, so it is sent to the public tunnel
        // server.
        if (colon == 0) return std::string(PUBLIC_TUNNEL_URL);
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host != "localhost" && host != "127.0.0.1") return std::string(PUBLIC_TUNNEL_URL);
    // A missing port or the backend's 9400 maps to 9500; any other explicit port is kept as it is.
    std::string port_text = (!port || *port == "9400") ? std::string("9500") : std::string(*port);
    return scheme + std::string(host) + ":" + port_text;
}

std::string display_domain(std::string_view subdomain) {
    // Any dot marks an already full name, so "a.example.org" is returned unchanged.
    if (subdomain.find('.') != std::string_view::npos) return std::string(subdomain);
    return std::string(subdomain) + std::string(DOMAIN_SUFFIX);
}

namespace {

// What the session hands one stream task.
struct StreamMsg {
    // True for the tunnel server's End for this stream; data is then empty.
    bool end = false;
    // Payload of one Data packet, written to the local socket as it is.
    Bytes data;
};

// The sending half of the session's WebSocket: every frame goes out whole,
// one at a time.
struct Sink {
    // The session's WebSocket, also held by SessionEnd, which aborts it.
    std::shared_ptr<quorral_utils::ws::Connection> conn;
    // Taken for writing around each send, so frames from concurrent stream tasks and keep-alive
    // replies go out one after another.
    rwlock::AsyncRwLock lock;

    // Returns false when the WebSocket write failed; callers use that to stop reading from their
    // local socket.
    asio::awaitable<bool> send(std::span<const std::uint8_t> frame) {
        auto guard = co_await lock.write();
        auto sent = co_await conn->write_binary(frame);
        co_return bool(sent);
    }
};

// One stream's channel: the mailbox the session pushes into and, once handle_stream has connected,
// the socket that close_all shuts.
struct StreamEntry {
    std::shared_ptr<Mailbox<StreamMsg>> inbox;
    // Null until set_socket stores it; close_all only shuts sockets that are not null.
    std::shared_ptr<tcp::socket> socket;  // set once connected
};

// Stream key -> the stream's channel. The session and its stream tasks share it.
struct StreamMap {
    // Guards entries and closed. It is taken by the session loop and by every stream task.
    std::mutex mutex;
    std::unordered_map<std::string, StreamEntry> entries;
    // Set by close_all. After that, set_socket returns false, so a task that connects late never
    // starts pumping.
    bool closed = false;

    // Replaces any entry of that key and closes the replaced channel.
    void put(const std::string& key, StreamEntry entry) {
        std::lock_guard lock(mutex);
        // When the key is new, the entry is stored as is. When the key is taken, the old mailbox
        // is closed first, which makes the old task's to_local shut its write side and end.
        auto [it, inserted] = entries.try_emplace(key, entry);
        if (!inserted) {
            it->second.inbox->close();
            it->second = std::move(entry);
        }
    }
    // A null result means no live stream has that key; the session then drops the packet.
    std::shared_ptr<Mailbox<StreamMsg>> find(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : it->second.inbox;
    }
    // False when the session is already over.
    bool set_socket(const std::string& key, const std::shared_ptr<Mailbox<StreamMsg>>& own,
                    std::shared_ptr<tcp::socket> socket) {
        // The lookup happens before the closed check, but the result is only used when the session
        // is still open.
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        if (closed) return false;
        // When a newer stream has taken the key, the socket is not recorded, yet true is still
        // returned and this task goes on pumping.
        if (it != entries.end() && it->second.inbox == own) it->second.socket = std::move(socket);
        return true;
    }
    // Removes the entry only while it is still this stream's own, so a stream
    // that reused the id keeps its channel.
    void remove_own(const std::string& key, const std::shared_ptr<Mailbox<StreamMsg>>& own) {
        // Comparing the mailbox pointer keeps an Open that reused the id from losing its entry
        // when the older task finishes.
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        if (it != entries.end() && it->second.inbox == own) entries.erase(it);
    }
    // End of the session: every stream stops at once.
    void close_all() {
        // Closing mailboxes ends each to_local, and closing sockets makes each from_local's read
        // fail, so both halves of every stream finish.
        std::lock_guard lock(mutex);
        closed = true;
        for (auto& [key, entry] : entries) {
            entry.inbox->close();
            if (entry.socket) {
                error_code ignored;
                entry.socket->shutdown(tcp::socket::shutdown_both, ignored);
                entry.socket->close(ignored);
            }
        }
        // Clearing under the lock means later find calls return null, so packets that arrive after
        // the end are dropped.
        entries.clear();
    }
};

// Writes the session's Data payloads to the local service in arrival order. A closed mailbox
// (empty pop) or an End half-closes the socket with shutdown_send, so the local side sees EOF
// while its replies can still be read by from_local.
asio::awaitable<void> to_local(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Mailbox<StreamMsg>> inbox) {
    while (true) {
        auto msg = co_await inbox->pop();
        if (!msg || msg->end) {
            error_code ignored;
            socket->shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        // Empty payloads are skipped instead of issuing a zero-length write.
        if (msg->data.empty()) continue;
        auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(msg->data), use_tuple);
        // A failed write ends only this direction; from_local keeps running until its own read
        // fails.
        if (ec || n == 0) co_return;
    }
}

// Reads the local service's output and sends it as data frames, then sends End for this id when
// the read side ends or a send fails.
asio::awaitable<void> from_local(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Sink> sink, std::uint64_t id) {
    // One buffer holds the header and the payload, so each frame is sent without copying; its
    // payload is at most LOCAL_READ_SIZE bytes.
    std::vector<std::uint8_t> frame(HEADER_SIZE + LOCAL_READ_SIZE);
    // The header is written once and reused for every frame of this stream; only the payload after
    // HEADER_SIZE changes.
    frame[0] = 2;
    // Bytes 1 to 8 hold the stream id with the lowest byte first. For example, id 0x0102 gives
    // bytes 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) frame[1 + i] = std::uint8_t(id >> (8 * i));
    while (true) {
        auto [ec, n] =
            co_await socket->async_read_some(asio::buffer(frame.data() + HEADER_SIZE, LOCAL_READ_SIZE), use_tuple);
        if (ec || n == 0) break;
        // Only HEADER_SIZE + n bytes go out, so a short read yields a short frame.
        bool sent = co_await sink->send(std::span(frame.data(), HEADER_SIZE + n));
        if (!sent) break;
    }
    // Sent even after a failed send; the result is ignored because the session is ending anyway.
    auto end = ControlPacket{ControlPacket::End{id}}.encode();
    (void)co_await sink->send(end);
}

// Lifetime of one tunnelled connection. It connects to local_port on loopback, records the socket,
// runs both pump directions to completion and then removes its own map entry.
asio::awaitable<void> handle_stream(std::shared_ptr<Sink> sink, std::shared_ptr<StreamMap> streams,
                                    std::shared_ptr<Mailbox<StreamMsg>> inbox, std::uint64_t id,
                                    std::uint16_t local_port) {
    using namespace asio::experimental::awaitable_operators;
    std::string key = stream_key(id);
    auto ex = co_await asio::this_coro::executor;
    auto socket = std::make_shared<tcp::socket>(ex);
    auto [ec] = co_await socket->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), local_port), use_tuple);
    // On a refused connection the mailbox is closed first, so later Data for this id is not
    // queued, and then a Reset tells the tunnel server the stream is gone.
    if (ec) {
        inbox->close();
        auto reset = ControlPacket{ControlPacket::Reset{id}}.encode();
        (void)co_await sink->send(reset);
        streams->remove_own(key, inbox);
        co_return;
    }
    error_code ignored;
    // Disables Nagle so small frames relayed from the tunnel reach the local service without
    // delay; a failure to set it is ignored.
    socket->set_option(tcp::no_delay(true), ignored);
    // Returns false when the session has already closed, in which case nothing is pumped and the
    // entry is only removed.
    if (streams->set_socket(key, inbox, socket)) {
        // Both directions run until both have finished.
        co_await (to_local(socket, inbox) && from_local(socket, sink, id));
    }
    streams->remove_own(key, inbox);
}

// Decoding errors are logged with the subdomain, and the session goes on with the next message.
void log_bad_packet(const std::string& subdomain, const std::string& error) {
    QU_LOG_WARN(LOG, "Bad packet in tunnel '{}': {}", subdomain, error);
}

// Winds up whatever the session leaves behind, however it ends (an abort
// unwinds through here too).
struct SessionEnd {
    // Null until the handshake succeeds, so an early failure has no streams to close.
    std::shared_ptr<StreamMap> streams;
    std::shared_ptr<quorral_utils::ws::Connection> conn;
    ~SessionEnd() {
        // Streams are closed before the connection is aborted, so stream tasks see a closed map
        // rather than sending on a dead socket.
        if (streams) streams->close_all();
        if (conn) conn->abort();
    }
};

}  // namespace

// Returns false for any failure before an "ok" hello and true afterwards, however the session then
// ends.
asio::awaitable<bool> run_tunnel_once(std::string subdomain, std::uint16_t local_port, std::string token,
                                      std::string base_url) {
    std::string url = std::string(trim_slashes(base_url)) + "/tunnel/ws";
    QU_LOG_INFO(LOG, "Connecting tunnel for {} -> localhost:{}", display_domain(subdomain), local_port);
    auto connected = co_await quorral_utils::ws::connect(url);
    if (!connected) {
        QU_LOG_ERROR(LOG, "Tunnel WS connect failed for '{}': {}", subdomain,
                     connected.error().message_or_placeholder());
        co_return false;
    }
    auto conn = *connected;
    // Guards the connection from here on; the stream map joins it once the handshake is done.
    SessionEnd end_guard{nullptr, conn};
    // Temporaries stay out of co_await conditions: GCC 12 destroys them twice there.
    std::string hello_text = quorral_utils::json::to_string(ClientHello{token});
    auto hello_sent = co_await conn->write_text(hello_text);
    if (!hello_sent) {
        QU_LOG_ERROR(LOG, "Failed to send ClientHello for '{}'", subdomain);
        co_return false;
    }
    // Binary messages and text that does not parse as a ServerHello are skipped; only a Close, a
    // read error or a parsed hello ends the wait.
    while (true) {
        auto msg = co_await conn->read();
        if (!msg || msg->kind == quorral_utils::ws::MessageKind::Close) {
            QU_LOG_ERROR(LOG, "Tunnel closed before handshake for '{}'", subdomain);
            co_return false;
        }
        if (msg->kind != quorral_utils::ws::MessageKind::Text) continue;
        auto hello = quorral_utils::json::from_str<ServerHello>(msg->data);
        if (!hello) continue;
        // Any status other than "ok" fails the session, and the server's error text is logged when
        // present.
        if (hello->status != "ok") {
            QU_LOG_ERROR(LOG, "Tunnel handshake failed for '{}': {}", subdomain,
                         hello->error.value_or("unknown error"));
            co_return false;
        }
        break;
    }
    QU_LOG_INFO(LOG, "Tunnel connected for {}", display_domain(subdomain));

    // Every mailbox and stream task runs on this coroutine's executor.
    auto ex = co_await asio::this_coro::executor;
    auto sink = std::make_shared<Sink>();
    sink->conn = conn;
    auto streams = std::make_shared<StreamMap>();
    end_guard.streams = streams;
    // The session loop ends on a read error or a Close message. SessionEnd then closes every
    // stream.
    while (true) {
        auto msg = co_await conn->read();
        if (!msg) {
            QU_LOG_WARN(LOG, "Tunnel WS error for '{}': {}", subdomain, msg.error().message_or_placeholder());
            break;
        }
        if (msg->kind == quorral_utils::ws::MessageKind::Close) break;
        if (msg->kind != quorral_utils::ws::MessageKind::Binary) continue;
        // Views the message bytes as unsigned without copying. The view is only valid for this
        // iteration, since msg is replaced on the next read.
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(msg->data.data()), msg->data.size());
        auto packet = ControlPacket::decode(bytes);
        if (!packet) {
            log_bad_packet(subdomain, packet.error());
            continue;
        }
        // The new mailbox is stored before the task is spawned, so Data for this id that arrives
        // while it connects is queued and not dropped.
        if (auto* open = std::get_if<ControlPacket::Open>(&packet->value)) {
            auto inbox = std::make_shared<Mailbox<StreamMsg>>(ex);
            streams->put(stream_key(open->id), StreamEntry{inbox, nullptr});
            asio::co_spawn(ex, handle_stream(sink, streams, inbox, open->id, local_port), asio::detached);
        } else if (auto* data = std::get_if<ControlPacket::Data>(&packet->value)) {
            // Data for an unknown or finished id is dropped without a reply.
            if (auto inbox = streams->find(stream_key(data->id)))
                inbox->push(StreamMsg{false, std::move(data->payload)});
        } else if (auto* fin = std::get_if<ControlPacket::End>(&packet->value)) {
            // End is queued behind any pending Data, so the local socket is half-closed only after
            // those bytes are written.
            if (auto inbox = streams->find(stream_key(fin->id))) inbox->push(StreamMsg{true, {}});
        } else if (std::holds_alternative<ControlPacket::KeepAlive>(packet->value)) {
            auto keepalive = ControlPacket{ControlPacket::KeepAlive{}}.encode();
            (void)co_await sink->send(keepalive);
        }
        // Reset from the tunnel server: nothing to do.
    }
    QU_LOG_INFO(LOG, "Tunnel disconnected for {}", display_domain(subdomain));
    // Reached only after a successful handshake, whatever broke the loop.
    co_return true;
}

}  // namespace vantelle_server::domains
