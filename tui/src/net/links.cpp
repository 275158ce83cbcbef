/*
 * Keeps two WebSocket links to the server alive. websocket_state_receiver reconnects /ws/ui
 * forever, and each connect_websocket pass feeds decoded "ui_state" snapshots to the sender.
 * ws_input::run waits for a token, connects to /ws/input with it and drains the action channel
 * into the socket. Meanwhile watch_close reads that same connection only to notice its end. Both
 * loops sleep on the shared notifier and recheck their state after every wake.
 */
#include "net/links.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/endpoints.hpp"
#include "net/ws_client.hpp"
#include "quorral_utils/core/json.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "records/read.hpp"

namespace vantelle {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The outer frame of every /ws/ui message; payload stays raw JSON until the type is known.
struct WebSocketEnvelope {
    std::string type;
    std::uint64_t timestamp = 0;
    nlohmann::json payload;
};
QU_JSON_RECORD(WebSocketEnvelope, field("type", &WebSocketEnvelope::type),
               field("timestamp", &WebSocketEnvelope::timestamp), field("payload", &WebSocketEnvelope::payload))

std::optional<app::UiState> decode_ui_message(std::string_view text) {
    auto env = quorral_utils::json::from_str<WebSocketEnvelope>(text);
    // Unparsable text and other message types are both dropped silently.
    if (!env || env->type != "ui_state") return std::nullopt;
    auto state = records::read_value<app::UiState>(env->payload);
    if (!state) return std::nullopt;
    return std::move(*state);
}

asio::awaitable<quorral_utils::error::Status> connect_websocket(const SnapshotSender& snapshots) {
    std::string url = endpoints::ws_url("/ws/ui");
    auto conn = co_await ws::Connection::connect(url);
    if (!conn) co_return quorral_utils::error::fail(std::move(conn.error()));
    QU_LOG_INFO("vantelle", "Connected to server WebSocket at {}", url);
    while (true) {
        ws::Incoming in = co_await (*conn)->read();
        switch (in.kind) {
            case ws::Incoming::End:
            // A clean close counts as success, so the receiver logs it at info level rather than
            // as a failure.
            case ws::Incoming::Close: co_return quorral_utils::error::Status{};
            case ws::Incoming::Error:
                co_return quorral_utils::error::fail(quorral_utils::error::KrelError::from_message(in.data));
            // Binary frames are ignored.
            case ws::Incoming::Binary: break;
            case ws::Incoming::Text:
                // A snapshot that fails to decode is skipped, and the connection stays open.
                if (auto state = decode_ui_message(in.data)) snapshots.send(std::move(*state));
                break;
        }
    }
}

asio::awaitable<void> websocket_state_receiver(SnapshotSender snapshots, std::chrono::milliseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        // A clean end and a failure both lead to the same pause, so a server that refuses every
        // connection is retried every two seconds by default.
        auto r = co_await connect_websocket(snapshots);
        if (r)
            QU_LOG_INFO("vantelle", "WebSocket connection closed, reconnecting...");
        else
            QU_LOG_DEBUG("vantelle", "WebSocket connection failed: {}", r.error().display());
        timer.expires_after(pause);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

namespace ws_input {
namespace {
constexpr const char* kLog = "vantelle::ws_input";

// Watches the unread side so a closed connection is noticed before the next send.
asio::awaitable<void> watch_close(std::shared_ptr<ws::Connection> conn, std::shared_ptr<std::atomic<bool>> closed,
                                  std::shared_ptr<app::Notifier> wake) {
    // Text and binary messages are thrown away; End, Close and Error all end the loop.
    while (true) {
        ws::Incoming in = co_await conn->read();
        if (in.kind == ws::Incoming::Text || in.kind == ws::Incoming::Binary) continue;
        break;
    }
    // The flag is set before the notify, so the woken run loop finds closed true.
    closed->store(true);
    wake->notify();
}
}  // namespace

asio::awaitable<void> run(app::Channel<app::UserAction>::Receiver actions, app::TokenCell::Reader token,
                          std::shared_ptr<app::Notifier> wake, Timing timing) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    auto backoff = timing.first_backoff;
    std::optional<app::UserAction> unsent;  // the action whose send failed goes first on the next connection
    const std::string base = endpoints::ws_url("/ws/input");

    while (true) {
        // The cell is read before every attempt, so a restarted server's new token is used at once.
        std::optional<std::string> current = token.read();
        // With no token, sleeps on the notifier and returns once the cell's writer is gone.
        while (!current) {
            if (token.writer_gone()) co_return;
            co_await wake->wait();
            current = token.read();
        }
        auto conn = co_await ws::Connection::connect(base + "?token=" + *current);
        if (!conn) {
            QU_LOG_DEBUG(kLog, "WS input connection failed: {}", conn.error().message_or_placeholder());
            // A new token cuts the wait short; queued actions do not.
            auto deadline = std::chrono::steady_clock::now() + backoff;
            // The notifier also wakes for new actions, so the token and the deadline are rechecked
            // after each wake.
            while (!token.changed() && std::chrono::steady_clock::now() < deadline) {
                timer.expires_at(deadline);
                co_await (wake->wait() || timer.async_wait(asio::use_awaitable));
                if (token.writer_gone()) co_return;
            }
            // Doubles on each failure up to the cap: with the default Timing, 1000, 2000, 4000,
            // 8000, 16000, then 30000 ms.
            backoff = std::min(backoff * 2, timing.max_backoff);
            continue;
        }
        QU_LOG_INFO(kLog, "WS input connected to {}", base);
        // A success resets the backoff, so the next outage starts again at first_backoff.
        backoff = timing.first_backoff;
        auto connection = std::move(*conn);
        // Each connection gets its own flag, so the old watcher, ending after drop, cannot mark
        // the next connection closed.
        auto closed = std::make_shared<std::atomic<bool>>(false);
        asio::co_spawn(ex, watch_close(connection, closed, wake), asio::detached);

        bool end = false;
        while (true) {
            if (closed->load()) {
                QU_LOG_DEBUG(kLog, "WS input: connection lost, reconnecting...");
                break;
            }
            // A change that reads back the same token keeps the connection.
            if (token.changed()) {
                if (auto now = token.read(); now != current) {
                    QU_LOG_DEBUG(kLog, "WS input: token changed, reconnecting...");
                    break;
                }
                continue;
            }
            // A held-back action goes before new channel items, which keeps the order.
            std::optional<app::UserAction> next = unsent ? std::exchange(unsent, std::nullopt) : actions.try_receive();
            if (next) {
                std::string text = app::action_envelope(*next, quorral_utils::time::now_seconds());
                auto sent = co_await connection->send_text(std::move(text));
                if (!sent) {
                    QU_LOG_DEBUG(kLog, "WS input: connection lost, reconnecting...");
                    // The failed action is kept for the next connection instead of being lost.
                    unsent = std::move(next);
                    break;
                }
                continue;
            }
            // Stops only when no action is waiting, the channel is closed and no further token can
            // arrive.
            if (actions.closed() && token.writer_gone()) {
                end = true;
                break;
            }
            co_await wake->wait();
        }
        // Closing the socket also ends watch_close's pending read.
        connection->drop();
        if (end) co_return;
    }
}

}  // namespace ws_input
}  // namespace vantelle
