// The queues of one agent connection: the writer channel every reply goes
// through, and the per-request channel of body frames. Everything here is used
// from the connection's strand only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "boxes/agent_reply.hpp"
#include "domains/task.hpp"

namespace vantelle_server::box_agent {

using Bytes = std::vector<std::uint8_t>;

// One holder of the writer channel. The channel closes when the last sender
// is gone, which lets the writer task finish and close the WebSocket.
class WriterSender {
public:
    explicit WriterSender(std::shared_ptr<domains::Mailbox<Bytes>> box) : box_(std::move(box)) {}
    ~WriterSender() { box_->close(); }
    WriterSender(const WriterSender&) = delete;
    WriterSender& operator=(const WriterSender&) = delete;
    // Dropped silently once the connection is gone.
    void send(Bytes frame) { (void)box_->push(std::move(frame)); }

private:
    std::shared_ptr<domains::Mailbox<Bytes>> box_;
};
using Writer = std::shared_ptr<WriterSender>;

// An item of a request stream: a Data payload, or its End.
struct Frame {
    bool end = false;
    std::string payload;
};
using FrameRx = std::shared_ptr<domains::Mailbox<Frame>>;

inline constexpr std::size_t MAX_REPLY_CHUNK = 61'440;

// Compact JSON text of the value, then as Data frames.
void send_meta(const Writer& tx, std::uint64_t stream, const nlohmann::json& meta);
// Data frames of at most 61,440 bytes; nothing for an empty body.
void send_body(const Writer& tx, std::uint64_t stream, std::string_view bytes);
void send_end(const Writer& tx, std::uint64_t stream);
void send_reset(const Writer& tx, std::uint64_t stream);
void send_keepalive(const Writer& tx);
// Meta, body and End of an operation's whole reply.
void send_reply(const Writer& tx, std::uint64_t stream, const OpReply& reply);
// {"error":text,"ok":false} and End.
void send_error(const Writer& tx, std::uint64_t stream, std::string_view text);

// The body of a request: Data payloads up to End or the channel's close.
boost::asio::awaitable<std::string> collect_body(const FrameRx& rx);

// Runs blocking work (a shell command, a file read, a whole ffmpeg run) on a
// thread of its own and resumes on the caller's executor, so a long command
// never holds up the connection or the server's pools.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload_shared(std::shared_ptr<F> job) {
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F&>;
    struct State {
        explicit State(const asio::any_io_executor& ex) : wake(ex, std::chrono::steady_clock::time_point::max()) {}
        asio::steady_timer wake;
        std::optional<R> result;
    };
    auto ex = co_await asio::this_coro::executor;
    auto st = std::make_shared<State>(ex);
    std::thread([job, st, ex, work = asio::make_work_guard(ex)]() mutable {
        auto r = std::make_shared<R>((*job)());
        // The result is handed over on the caller's executor, where its waiter runs.
        asio::post(ex, [st, r] {
            st->result = std::move(*r);
            st->wake.cancel();
        });
    }).detach();
    while (!st->result) co_await st->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::move(*st->result);
}

// Not a coroutine itself: the work moves to the heap before any coroutine
// frame is made, so its members are never relocated behind their own back.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F f) {
    return offload_shared(std::make_shared<F>(std::move(f)));
}

}  // namespace vantelle_server::box_agent
