/*
 * Keeps one device WebSocket session to the backend and turns its node lists into node tasks.
 * `spawn` starts `run_device_loop` on a strand. The loop reads the device identity from settings
 * each round, waits while the id or token is missing, runs one session, then backs off.
 * `run_device_once` has a reader task feed a mailbox while its own loop sends pings, answers
 * packet pings, reconciles "nodes" messages and ends on close, error or 90 idle seconds.
 * `node_tasks` is shared with the node tasks under its lock, and every node task is aborted when a
 * session ends.
 */
#include "mining/client.hpp"

#include <fmt/format.h>

#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/backend.hpp"
#include "mining/frames.hpp"
#include "mining/node.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/ws_client.hpp"
#include "state/shared.hpp"

namespace vantelle_server::mining {

namespace asio = boost::asio;
namespace ws = quorral_utils::ws;
constexpr const char* LOG = "vantelle_server::mining";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::shared_ptr<MiningClient> MiningClient::create(WebSessionToken token) {
    auto c = std::make_shared<MiningClient>();
    c->web_token = std::move(token);
    return c;
}

// Resolved on every call, so a later change in `backend_url()` applies to the next connection.
std::string MiningClient::backend() const { return backend_base ? *backend_base : backend::backend_url(); }

std::tuple<std::string, std::string, std::string> device_identity_blocking(const state::Settings& settings) {
    // A missing device id becomes an empty string, which makes the device loop wait. A missing
    // name defaults to "vantelle-" plus the platform.
    return {settings.mining_device_id.value_or(""),
            settings.mining_device_name.value_or(fmt::format("vantelle-{}", PLATFORM)), std::string(PLATFORM)};
}

std::string derive_ws_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.starts_with("https://")) return "wss://" + std::string(base.substr(8));
    if (base.starts_with("http://")) return "ws://" + std::string(base.substr(7));
    return "ws://" + std::string(base);
}

std::string urlencode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        // These are the RFC 3986 unreserved characters; e.g. a space becomes "%20" and byte 0xC3
        // becomes "%C3".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

quorral_utils::http::HeaderList ws_auth_headers(const std::optional<std::string>& token) {
    if (!token || token->empty()) return {};
    // Tokens with the web-session prefix go in the "vtl_web" cookie; any other non-empty token
    // goes in a bearer header.
    if (token->size() >= 6 && token->starts_with(WEB_TOKEN_PREFIX)) return {{"cookie", "vtl_web=" + *token}};
    return {{"Authorization", "Bearer " + *token}};
}

std::uint32_t device_backoff_secs(std::uint32_t failures) {
    // Gives 2 s for 0–1 failures, then 4, 8, 16 and 32 s for 2–5, and 60 s from 6 on.
    if (failures <= 1) return 2;
    return failures >= 6 ? 60 : std::min(60u, 1u << failures);
}

std::string device_url(std::string_view ws_base, std::string_view device_id, std::string_view name,
                       std::string_view platform) {
    return fmt::format("{}/api/mining/device/ws?device_id={}&name={}&platform={}", ws_base, urlencode(device_id),
                       urlencode(name), urlencode(platform));
}

void spawn(const asio::any_io_executor& ex, std::shared_ptr<state::SharedState> state,
           std::shared_ptr<MiningClient> client) {
    // The strand serializes the loop's coroutine with the work it spawns on that strand.
    asio::co_spawn(asio::make_strand(ex), run_device_loop(std::move(state), std::move(client)), asio::detached);
}

asio::awaitable<void> run_device_loop(std::shared_ptr<state::SharedState> state, std::shared_ptr<MiningClient> client) {
    std::uint32_t failures = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        std::string device_id, name, platform;
        {
            // The block ends the settings read guard before any wait or connect.
            auto st = co_await state->read();
            std::tie(device_id, name, platform) = device_identity_blocking(st->settings);
        }
        auto token = client->token();
        if (device_id.empty() || !token) {
            // With no identity or no token, the loop re-checks every 5 mining seconds without
            // counting a failure.
            timer.expires_after(client->second * 5);
            co_await timer.async_wait(use_tuple);
            continue;
        }
        std::string url = device_url(derive_ws_base(client->backend()), device_id, name, platform);
        bool received = co_await run_device_once(url, client);
        // Any session that received something resets the count; otherwise it grows to at most 10.
        failures = received ? 0 : std::min<std::uint32_t>(failures + 1, 10);
        std::uint32_t delay = device_backoff_secs(failures);
        QU_LOG_INFO(LOG, "Mining device WS reconnecting in {}s", delay);
        timer.expires_after(client->second * delay);
        co_await timer.async_wait(use_tuple);
    }
}

asio::awaitable<bool> run_device_once(std::string url, std::shared_ptr<MiningClient> client) {
    auto connected = co_await ws::connect(url, ws_auth_headers(client->token()));
    if (!connected) {
        QU_LOG_DEBUG(LOG, "Mining device WS connect failed: {}", connected.error().message_or_placeholder());
        co_return false;
    }
    auto conn = *connected;
    auto ex = co_await asio::this_coro::executor;
    bool received = false;
    // The session ends once 90 mining seconds pass without any message or control frame.
    auto idle_deadline = std::chrono::steady_clock::now() + client->second * 90;
    // The callback captures locals by reference; it is removed before this coroutine returns, so
    // it never runs on dead locals.
    conn->on_control([&](ws::ControlKind, std::string_view) {
        received = true;
        idle_deadline = std::chrono::steady_clock::now() + client->second * 90;
    });

    // The reader runs on its own and hands messages over; the session loop
    // waits on them, the keep-alive tick and the idle deadline together.
    auto inbox = std::make_shared<domains::Mailbox<quorral_utils::error::Result<ws::Message>>>(ex);
    // The reader forwards every result, including an error or a Close, then closes the mailbox, so
    // the session loop always wakes.
    auto reader =
        domains::AbortHandle::spawn(ex, [](std::shared_ptr<ws::Connection> c, auto box) -> asio::awaitable<void> {
            while (true) {
                auto m = co_await c->read();
                bool stop = !m || m->kind == ws::MessageKind::Close;
                box->push(std::move(m));
                if (stop) break;
            }
            box->close();
        }(conn, inbox));

    // Set to now, so the first ping goes out right after connecting.
    auto next_ping = std::chrono::steady_clock::now();
    // Pings and pongs take this lock, so two writes never overlap on the connection.
    rwlock::AsyncRwLock send_lock;
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= idle_deadline) break;
        if (now >= next_ping) {
            auto guard = co_await send_lock.write();
            auto ping = ControlPacket{ControlPacket::Ping{}}.encode();
            auto sent = co_await conn->write_binary(ping);
            if (!sent) break;
            next_ping = now + client->second * 30;
            continue;
        }
        // Sleeps until a message arrives or until the earlier of the next ping time and the idle
        // deadline; a timeout rechecks both.
        auto woke = co_await inbox->pop_until(std::min(next_ping, idle_deadline));
        if (woke.timed_out) continue;
        auto& msg = woke.item;
        // An empty item, a read error or a Close ends the session.
        if (!msg || !*msg || (*msg)->kind == ws::MessageKind::Close) break;
        received = true;
        idle_deadline = std::chrono::steady_clock::now() + client->second * 90;
        auto& m = **msg;
        if (m.kind == ws::MessageKind::Text) {
            auto parsed = quorral_utils::json::from_str<DeviceMessage>(m.data);
            // Only "nodes" messages act; unparsable text and other types are ignored.
            if (parsed && parsed->type == "nodes") co_await reconcile_nodes(client, std::move(parsed->nodes));
        } else {
            // Non-text messages are read as control packets; only a Ping is answered (with a
            // Pong), and a failed Pong write is ignored.
            auto frame =
                ControlPacket::decode(std::span(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
            if (frame && std::holds_alternative<ControlPacket::Ping>(frame->value)) {
                auto guard = co_await send_lock.write();
                auto pong = ControlPacket{ControlPacket::Pong{}}.encode();
                (void)co_await conn->write_binary(pong);
            }
        }
    }
    // Teardown order: drop the callback before its captured locals go, stop the reader, close the
    // socket, then stop every node task.
    conn->on_control(nullptr);
    reader.abort();
    conn->abort();
    co_await abort_all_nodes(*client);
    // The caller uses this to reset or grow the failure count.
    co_return received;
}

asio::awaitable<void> reconcile_nodes(std::shared_ptr<MiningClient> client, std::vector<NodeRecord> nodes) {
    std::set<std::string> wanted;
    for (const auto& n : nodes) wanted.insert(n.id);
    {
        auto map = co_await client->node_tasks.write();
        // Aborts and removes each task whose node the backend no longer lists.
        for (auto it = map->begin(); it != map->end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            it->second.abort();
            it = map->erase(it);
        }
    }
    auto ex = co_await asio::this_coro::executor;
    for (const auto& node : nodes) {
        // A node without an endpoint gets no new task, but a running task for it was kept above,
        // since its id is in `wanted`.
        if (node.endpoint.empty()) continue;
        {
            // A cheap read-locked check first; the write-locked re-check below is needed because
            // the map may change between the two locks.
            auto map = co_await client->node_tasks.read();
            auto it = map->find(node.id);
            if (it != map->end() && !it->second.is_finished()) continue;
        }
        auto map = co_await client->node_tasks.write();
        auto it = map->find(node.id);
        if (it != map->end()) {
            if (!it->second.is_finished()) continue;
            // A finished task's entry is dropped so the node can be started again.
            map->erase(it);
        }
        // Started and stored under one write lock: the task's first look-up
        // of its own entry waits for this lock and then finds it.
        auto task = domains::spawn_abortable(ex, run_node_loop(node, client));
        map->emplace(node.id, task);
    }
}

asio::awaitable<void> abort_all_nodes(MiningClient& client) {
    auto map = co_await client.node_tasks.write();
    // Aborts every node task under one write lock and empties the map.
    for (auto& [id, task] : *map) task.abort();
    map->clear();
}

}  // namespace vantelle_server::mining
