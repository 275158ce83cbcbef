/*
 * Runs the agent link of one box: a loop connects a WebSocket to the backend, a reader task feeds
 * read results into an inbox, and each binary message is decoded into an agent frame and routed by
 * its stream id. A writer task drains an outbox of encoded frames onto the socket, and every
 * operation answers through the one Writer that queues into it. The first Data frame of a stream
 * carries its JSON meta and starts a dispatch task. Later Data frames and the End frame go into
 * that stream's mailbox, where operations that read a body collect them. When a connection ends,
 * the loop waits a reconnect delay and connects again until its task is aborted.
 */
#include "boxes/agent_link.hpp"

#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "backend/backend.hpp"
#include "boxes/agent_channel.hpp"
#include "boxes/agent_frames.hpp"
#include "boxes/desktop.hpp"
#include "boxes/driver.hpp"
#include "boxes/recording.hpp"
#include "domains/frames.hpp"
#include "native/native.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/ws_client.hpp"

namespace vantelle_server::box_agent {

namespace asio = boost::asio;
namespace ws = quorral_utils::ws;
using domains::AbortHandle;
using domains::Mailbox;
using nlohmann::json;

namespace {

// Log channel name for every message of the agent link.
constexpr const char* LOG = "vantelle_server::box_agent";

// Completion handler of the dispatch tasks: a null pointer means the task finished normally, a
// std::exception is logged as a warning, and anything else is swallowed.
void log_exception(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        QU_LOG_WARN(LOG, "box-agent: request task failed: {}", ex.what());
    } catch (...) {}
}

// Not a coroutine: g++ 12 mis-moves lambdas built inside a coroutine frame.
asio::awaitable<std::optional<OpReply>> blocking_op_async(json meta, std::string body, std::string path_value) {
    // The lambda owns its own copies of the request, so they stay alive for as long as offload
    // keeps the lambda.
    return offload([meta = std::move(meta), body = std::move(body), path_value = std::move(path_value)] {
        return run_blocking_op(meta, body, path_value);
    });
}

// One request after its meta: the operation table.
asio::awaitable<void> op_dispatch(json meta, std::uint64_t stream, Writer tx, std::shared_ptr<Driver> driver,
                                  FrameRx rx, std::string path_value, CaptureTimes times) {
    // An absent or non-string "op" leaves op empty, and the steps below then treat it like any
    // other name.
    std::string op;
    if (meta.is_object())
        if (auto it = meta.find("op"); it != meta.end() && it->is_string()) op = it->get<std::string>();
    // Recording start and stop come first and have their own handlers: start needs the meta, while
    // stop needs only the stream.
    if (op == "record_start")
        co_return co_await record_start_handler(std::move(meta), stream, tx, driver, path_value, times);
    if (op == "record_stop") co_return co_await record_stop_handler(stream, tx, driver, path_value, times);
    // desktop_op returns true when it handled the op itself, and then nothing else runs.
    if (co_await desktop_op(op, meta, stream, tx, driver, path_value, times)) co_return;
    std::string body;
    // Only operations that take a body wait for the stream's remaining Data frames; for the others
    // those frames stay in the mailbox until it is closed.
    if (op_reads_body(op)) body = co_await collect_body(rx);
    auto reply = co_await blocking_op_async(std::move(meta), std::move(body), path_value);
    // A null reply from the blocking table means the op is unknown.
    if (reply) co_return send_reply(tx, stream, *reply);
    // Not an operation of ours: Reset and End, no reply meta.
    send_reset(tx, stream);
    send_end(tx, stream);
}

// Runs one stream's request and then closes its mailbox, whether the meta parsed or not.
asio::awaitable<void> dispatch_task(std::optional<json> meta, std::uint64_t stream, Writer tx,
                                    std::shared_ptr<Driver> driver, FrameRx rx, std::string path_value,
                                    CaptureTimes times) {
    // Meta that was not valid JSON gets an error body and End, and no op runs.
    if (!meta) {
        send_body(tx, stream, R"({"error":"bad meta"})");
        send_end(tx, stream);
    } else {
        co_await op_dispatch(std::move(*meta), stream, tx, std::move(driver), rx, std::move(path_value), times);
    }
    rx->close();  // later frames of this stream are dropped
}

// The writer task: one binary message per queued frame, until the channel is
// closed and drained or a send fails; then the closing handshake.
asio::awaitable<void> serve(std::shared_ptr<ws::Connection> conn, std::shared_ptr<Mailbox<Bytes>> box) {
    while (auto frame = co_await box->pop())
        if (!co_await conn->write_binary(*frame)) break;
    // Closed here as well for the case where the loop left on a failed write.
    box->close();
    (void)co_await conn->close();
}

// Per-connection state owned by connect_and_serve. It holds the shared writer, the driver (null
// when it failed to spawn) and the open request streams keyed by stream_key.
struct Connection {
    Writer tx;
    std::shared_ptr<Driver> driver;
    // One entry per stream whose meta has arrived and whose End has not; the mailbox is shared
    // with that stream's dispatch task.
    std::map<std::string, FrameRx> streams;
    std::string path_value;
    CaptureTimes times;
    // Executor on which the dispatch tasks and the stream mailboxes are created.
    asio::any_io_executor ex;

    ~Connection() {
        // The operations still reading a body see their channel closed.
        for (auto& [key, rx] : streams) rx->close();
    }

    // Called for each decoded frame in arrival order on the connection's executor.
    void dispatch_frame(AgentFrame frame) {
        switch (frame.kind) {
            case AgentFrame::Open:
            case AgentFrame::Reset: return;  // a Reset does not stop a running operation
            // A KeepAlive is answered at once with a keepalive of our own.
            case AgentFrame::KeepAlive: return send_keepalive(tx);
            case AgentFrame::Data: {
                auto key = stream_key(frame.stream);
                // A known stream gets the payload as a body frame; the push result is ignored, so
                // data for a stream whose task already closed its mailbox is dropped.
                if (auto it = streams.find(key); it != streams.end()) {
                    (void)it->second->push(Frame{false, std::move(frame.payload)});
                    return;
                }
                // Unknown stream: this frame is the request meta. Invalid JSON still opens the
                // stream, so its body and End are taken in, and dispatch_task answers with the
                // bad-meta error.
                std::optional<json> meta;
                // Invalid UTF-8 is repaired before parsing, and with exceptions off a parse error
                // yields a discarded value.
                auto parsed = json::parse(utf8_lossy(frame.payload), nullptr, false);
                if (!parsed.is_discarded()) meta = std::move(parsed);
                auto rx = std::make_shared<Mailbox<Frame>>(ex);
                if (auto old = streams.find(key); old != streams.end()) old->second->close();
                streams[key] = rx;
                // The task gets its own copies of tx, driver and the path so it can outlive this
                // frame; log_exception sees how it ended.
                asio::co_spawn(ex, dispatch_task(std::move(meta), frame.stream, tx, driver, rx, path_value, times),
                               log_exception);
                return;
            }
            case AgentFrame::End: {
                // An End for an unknown stream is ignored.
                auto it = streams.find(stream_key(frame.stream));
                if (it == streams.end()) return;
                (void)it->second->push(Frame{true, {}});
                // The end marker lets a body reader finish; erasing the entry means a later Data
                // frame with the same id starts a new request.
                streams.erase(it);
                return;
            }
        }
    }
};

// Stops the connection's reader however the connection ends.
struct ReaderStop {
    // Holds the reader task and the connection so the destructor can reach both.
    ReaderStop(AbortHandle r, std::shared_ptr<ws::Connection> c) : reader(std::move(r)), conn(std::move(c)) {}
    ReaderStop(const ReaderStop&) = delete;
    ReaderStop& operator=(const ReaderStop&) = delete;
    // Clears the ping callback first so it no longer queues keepalives, then aborts the reader;
    // this runs on every exit from the scope, an exception included.
    ~ReaderStop() {
        conn->on_control(nullptr);
        reader.abort();
    }
    AbortHandle reader;
    std::shared_ptr<ws::Connection> conn;
};

// One connection; true once the WebSocket handshake succeeded.
asio::awaitable<bool> connect_and_serve(const std::string& box_id, const std::string& token,
                                        const AgentOptions& options) {
    auto ex = co_await asio::this_coro::executor;
    // The base is read for each connection, so a changed backend URL applies from the next
    // reconnect.
    auto url = agent_url(options.backend_base ? *options.backend_base : backend::backend_url(), box_id);
    // Plain ws:// is refused unless the backend is on loopback; wss:// verifies
    // the certificate and host name: this link runs commands on this machine.
    quorral_utils::http::HeaderList headers;
    // The agent token is sent as a bearer value behind a fixed prefix.
    headers.push_back({"Authorization", "Bearer vtl-box-" + token});
    auto connected = co_await ws::connect(url, std::move(headers));
    // Returning false makes run_loop count a failure.
    if (!connected) {
        QU_LOG_DEBUG(LOG, "box-agent: connect failed: {}", connected.error().message_or_placeholder());
        co_return false;
    }
    auto conn = *connected;

    Connection c;
    c.ex = ex;
    c.path_value = options.path_value;
    c.times = options.capture;
    // A driver that fails to spawn leaves c.driver null, and the connection is still served.
    if (auto d =
            Driver::spawn(ex, DriverOptions{options.driver_program, options.path_value, options.driver_reply_timeout}))
        c.driver = *d;
    auto outbox = std::make_shared<Mailbox<Bytes>>(ex);
    c.tx = std::make_shared<WriterSender>(outbox);
    // The writer runs as its own task; c.tx only queues into the outbox.
    auto writer = AbortHandle::spawn(ex, serve(conn, outbox));

    // The reader hands every read result, errors included, to this mailbox, so the loop below sees
    // the reads in order.
    auto inbox = std::make_shared<Mailbox<quorral_utils::error::Result<ws::Message>>>(ex);
    auto reader = AbortHandle::spawn(ex, [](std::shared_ptr<ws::Connection> cn, auto box) -> asio::awaitable<void> {
        while (true) {
            auto m = co_await cn->read();
            // The failing result is pushed before stopping so that the main loop also ends on it.
            bool stop = !m;
            box->push(std::move(m));
            if (stop) break;
        }
        box->close();
    }(conn, inbox));
    // A weak pointer, so the callback cannot keep the writer alive after c is gone.
    std::weak_ptr<WriterSender> weak_tx = c.tx;
    // A WebSocket ping from the backend is answered with an agent keepalive frame.
    conn->on_control([weak_tx](ws::ControlKind kind, std::string_view) {
        if (kind != ws::ControlKind::Ping) return;
        if (auto tx = weak_tx.lock()) send_keepalive(tx);
    });
    // Declared after c, so it is destroyed first: the callback is cleared and the reader aborted
    // before c closes the stream mailboxes.
    ReaderStop reader_stop(reader, conn);

    // Ends on a read error, a Close message or a closed inbox; non-binary messages are skipped.
    while (auto msg = co_await inbox->pop()) {
        if (!*msg) break;
        auto& m = **msg;
        if (m.kind == ws::MessageKind::Close) break;
        if (m.kind != ws::MessageKind::Binary) continue;
        auto frame = decode_frame(m.data);
        if (!frame) continue;  // dropped silently
        c.dispatch_frame(std::move(*frame));
    }
    // The stream ended by itself: the writer stops with it. (An abort of the
    // agent instead leaves the writer to finish the replies still running.)
    writer.abort();
    conn->abort();
    co_return true;
}

// Reconnects forever; only aborting the spawned task stops it.
asio::awaitable<void> run_loop(std::string box_id, std::string token, AgentOptions options) {
    std::uint32_t failures = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        bool connected = co_await connect_and_serve(box_id, token, options);
        // A successful handshake resets the count, and the failure count saturates at UINT32_MAX
        // instead of wrapping.
        if (connected)
            failures = 0;
        else if (failures < UINT32_MAX)
            ++failures;
        // reconnect_delay chooses the wait from the failure count and whether the last attempt
        // connected; each of its seconds lasts options.second.
        auto delay = reconnect_delay(failures, connected);
        QU_LOG_DEBUG(LOG, "box-agent: reconnecting in {}s", delay.count());
        timer.expires_after(options.second * delay.count());
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

std::string derive_ws_base(std::string_view base) {
    if (base.starts_with("https")) return "wss" + std::string(base.substr(5));
    return "ws" + std::string(base.size() >= 4 ? base.substr(4) : std::string_view());
}

std::string agent_url(std::string_view backend_base, std::string_view box_id) {
    // The box id goes through backend::path_segment before it becomes part of the path.
    return derive_ws_base(backend_base) + "/api/boxes/" + backend::path_segment(box_id) + "/agent";
}

AbortHandle spawn_on(asio::any_io_executor ex, std::string box_id, std::string agent_token, AgentOptions options) {
    // spawn_abortable returns the handle that the caller aborts to stop the loop.
    return domains::spawn_abortable(ex, run_loop(std::move(box_id), std::move(agent_token), std::move(options)));
}

// Default options except the PATH, which native::path_env supplies at start.
AbortHandle spawn(const asio::any_io_executor& ex, std::string box_id, std::string agent_token) {
    AgentOptions options;
    options.path_value = native::path_env();
    // Its own strand: the agent's frames never wait behind another box's.
    return spawn_on(asio::make_strand(ex), std::move(box_id), std::move(agent_token), std::move(options));
}

}  // namespace vantelle_server::box_agent
