/*
 * Runs a node's session with the platform and keeps its table of jobs. run_node_loop reconnects
 * with back-off for as long as the node stays listed in the client's node tasks. run_node_once
 * reads messages through a reader task into a mailbox, sends pings and in-flight reports on their
 * schedules, and hands each decoded packet to handle_frame. handle_frame starts a run_job task per
 * Open, routes Data and End into that job's mailbox by hex stream key, answers Ping and applies
 * Cancel. JobMap is read and written only under its mutex, and a slot belongs to a job only while
 * its events pointer is that job's mailbox.
 */
#include "mining/node.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mining/job.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/ws_client.hpp"

namespace vantelle_server::mining {

namespace asio = boost::asio;
namespace ws = quorral_utils::ws;
constexpr const char* LOG = "vantelle_server::mining";
using Clock = std::chrono::steady_clock;

bool JobMap::remove_own(const std::string& key, const std::shared_ptr<JobEvents>& own) {
    std::lock_guard lock(mutex);
    auto it = slots.find(key);
    if (it == slots.end() || it->second.events != own) return false;
    slots.erase(it);
    return true;
}

bool JobMap::contains_own(const std::string& key, const std::shared_ptr<JobEvents>& own) {
    std::lock_guard lock(mutex);
    auto it = slots.find(key);
    return it != slots.end() && it->second.events == own;
}

// This fails when the slot is gone or was replaced, and run_job takes that as a signal to stop
// without sending anything.
bool JobMap::set_request_id(const std::string& key, const std::shared_ptr<JobEvents>& own, std::string request_id) {
    std::lock_guard lock(mutex);
    auto it = slots.find(key);
    if (it == slots.end() || it->second.events != own) return false;
    it->second.request_id = std::move(request_id);
    return true;
}

// Slots whose job has not yet parsed its record carry no request id and are left out. Ids come out
// in the map's stream-key order.
std::vector<std::string> JobMap::request_ids() {
    std::lock_guard lock(mutex);
    std::vector<std::string> ids;
    for (const auto& [key, slot] : slots)
        if (slot.request_id) ids.push_back(*slot.request_id);
    return ids;
}

// A single frame waits behind any running send_data_frames batch, so a ping or Reset can be
// delayed until that job's whole chunk is written. Any write error returns false.
asio::awaitable<bool> NodeSink::send(std::span<const std::uint8_t> frame) {
    auto guard = co_await lock.write();
    auto sent = co_await conn->write_binary(frame);
    co_return bool(sent);
}

// The ids are taken before the sink is awaited, so the report reflects the map as it stood when
// called. Send failures are ignored.
asio::awaitable<void> push_inflight(std::shared_ptr<NodeSink> sink, std::shared_ptr<JobMap> jobs) {
    auto frame = ControlPacket{ControlPacket::InFlight{jobs->request_ids()}}.encode();
    (void)co_await sink->send(frame);
}

asio::awaitable<void> send_refused(std::shared_ptr<NodeSink> sink, std::shared_ptr<JobMap> jobs, std::string key,
                                   std::uint64_t id, std::shared_ptr<JobEvents> own) {
    // Reset goes out before the slot is removed, and the report follows the removal, so it no
    // longer lists this job.
    auto reset = ControlPacket{ControlPacket::Reset{id}}.encode();
    (void)co_await sink->send(reset);
    jobs->remove_own(key, own);
    co_await push_inflight(sink, jobs);
}

std::string node_url(std::string_view ws_base, const NodeRecord& node) {
    // The id is encoded too: a path segment from the network must not change the path.
    return fmt::format("{}/api/mining/nodes/{}/ws?device_id={}", ws_base, urlencode(node.id),
                       urlencode(node.device_id));
}

namespace {

// Every job of a session stops with it, also when the node task is aborted.
struct SessionEnd {
    std::shared_ptr<JobMap> jobs;
    std::shared_ptr<ws::Connection> conn;
    AbortHandle reader;
    // This runs when run_node_once returns or its coroutine frame is destroyed. Under the map
    // mutex every job task is aborted and its mailbox closed, and then the map is emptied.
    ~SessionEnd() {
        {
            std::lock_guard lock(jobs->mutex);
            for (auto& [key, slot] : jobs->slots) {
                slot.abort.abort();
                slot.events->close();
            }
            jobs->slots.clear();
        }
        // The control callback captures run_node_once's locals by reference. This guard is
        // declared after them, so it is destroyed first and clears the callback while those locals
        // still exist.
        conn->on_control(nullptr);
        // Stopping the reader first and then the connection ends the session's remaining I/O.
        reader.abort();
        conn->abort();
    }
};

asio::awaitable<void> handle_frame(ControlPacket packet, const std::shared_ptr<NodeSink>& sink,
                                   const std::shared_ptr<JobMap>& jobs, const JobContext& ctx) {
    auto ex = co_await asio::this_coro::executor;
    if (auto* open = std::get_if<ControlPacket::Open>(&packet.value)) {
        std::string key = hex_stream_id(open->id);
        auto events = std::make_shared<JobEvents>(ex);
        std::lock_guard lock(jobs->mutex);
        auto task = AbortHandle::spawn(ex, run_job(ctx, events, sink, jobs, open->id));
        // Opening an id already in use replaces the slot. The earlier job's later map calls then
        // fail their ownership test, and its task handle is no longer kept in the map.
        auto& slot = jobs->slots[key];
        if (slot.events) slot.events->close();  // the earlier job's channel closes; the job runs on
        slot = JobSlot{std::nullopt, events, task};
    } else if (auto* data = std::get_if<ControlPacket::Data>(&packet.value)) {
        std::lock_guard lock(jobs->mutex);
        auto it = jobs->slots.find(hex_stream_id(data->id));
        // Payload for an unknown or finished stream is dropped without reply; End below behaves
        // the same way.
        if (it != jobs->slots.end()) it->second.events->push(JobEvent{false, std::move(data->payload)});
    } else if (auto* end = std::get_if<ControlPacket::End>(&packet.value)) {
        std::lock_guard lock(jobs->mutex);
        auto it = jobs->slots.find(hex_stream_id(end->id));
        if (it != jobs->slots.end()) it->second.events->push(JobEvent{true, {}});
    } else if (std::holds_alternative<ControlPacket::Ping>(packet.value)) {
        // The Pong is sent inline, so the read loop waits for the sink lock before it handles the
        // next packet.
        auto pong = ControlPacket{ControlPacket::Pong{}}.encode();
        (void)co_await sink->send(pong);
    } else if (auto* cancel = std::get_if<ControlPacket::Cancel>(&packet.value)) {
        bool found = false;
        {
            std::lock_guard lock(jobs->mutex);
            // Only the first slot with a matching request id is removed. A job still reading its
            // record has no request id yet, so a Cancel cannot reach it.
            for (auto it = jobs->slots.begin(); it != jobs->slots.end(); ++it) {
                if (it->second.request_id && *it->second.request_id == cancel->request_id) {
                    it->second.abort.abort();
                    it->second.events->close();
                    jobs->slots.erase(it);
                    found = true;
                    break;
                }
            }
        }
        // The report is sent only when something was removed, and only after the mutex is
        // released, since sending suspends.
        if (found) co_await push_inflight(sink, jobs);
    }
}

// True when any message other than a close arrived.
asio::awaitable<bool> run_node_once(std::shared_ptr<ws::Connection> conn, const JobContext& ctx,
                                    std::chrono::milliseconds second) {
    auto ex = co_await asio::this_coro::executor;
    auto sink = std::make_shared<NodeSink>();
    sink->conn = conn;
    auto jobs = std::make_shared<JobMap>();
    bool received = false;
    // At the default scale, 90 s of silence ends the session. Every message and every control
    // frame pushes the deadline back.
    auto idle_deadline = Clock::now() + second * 90;
    conn->on_control([&](ws::ControlKind, std::string_view) {
        received = true;
        idle_deadline = Clock::now() + second * 90;
    });
    auto inbox = std::make_shared<domains::Mailbox<quorral_utils::error::Result<ws::Message>>>(ex);
    // The reader forwards each read result, including a failed read or a Close, and then closes
    // the mailbox. The loop below therefore sees the end of the connection as an empty or closing
    // item.
    auto reader = AbortHandle::spawn(ex, [](std::shared_ptr<ws::Connection> c, auto box) -> asio::awaitable<void> {
        while (true) {
            auto m = co_await c->read();
            bool stop = !m || m->kind == ws::MessageKind::Close;
            box->push(std::move(m));
            if (stop) break;
        }
        box->close();
    }(conn, inbox));
    SessionEnd end_guard{jobs, conn, reader};

    // The platform gets an in-flight report, empty at this point, before anything else.
    co_await push_inflight(sink, jobs);
    // The first ping goes out immediately and then one every 30 s; an in-flight report follows
    // every 60 s.
    auto next_ping = Clock::now();
    auto next_inflight = Clock::now() + second * 60;
    while (true) {
        auto now = Clock::now();
        if (now >= idle_deadline) break;
        if (now >= next_ping) {
            auto ping = ControlPacket{ControlPacket::Ping{}}.encode();
            bool sent = co_await sink->send(ping);
            if (!sent) break;
            next_ping = now + second * 30;
            // The continue re-reads the clock, so the idle, ping and report checks are evaluated
            // again after every send.
            continue;
        }
        if (now >= next_inflight) {
            co_await push_inflight(sink, jobs);
            next_inflight = now + second * 60;
            continue;
        }
        // The loop sleeps until the nearest of the three deadlines unless a message arrives first.
        // A timeout only loops back to those checks.
        auto woke = co_await inbox->pop_until(std::min(std::min(next_ping, next_inflight), idle_deadline));
        if (woke.timed_out) continue;
        auto& msg = woke.item;
        if (!msg || !*msg || (*msg)->kind == ws::MessageKind::Close) break;
        received = true;
        idle_deadline = Clock::now() + second * 90;
        auto& m = **msg;
        // Text and other non-binary messages refresh the idle deadline but are otherwise ignored.
        if (m.kind != ws::MessageKind::Binary) continue;
        auto packet =
            ControlPacket::decode(std::span(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
        if (!packet) {
            QU_LOG_WARN(LOG, "Bad mining packet: {}", packet.error());
            continue;
        }
        // Packets are handled one at a time in arrival order, so a slow send inside handle_frame
        // holds up the loop.
        co_await handle_frame(std::move(*packet), sink, jobs, ctx);
    }
    co_return received;
}

}  // namespace

asio::awaitable<void> run_node_loop(NodeRecord node, std::shared_ptr<MiningClient> client) {
    JobContext ctx;
    ctx.endpoint = node.endpoint;
    while (!ctx.endpoint.empty() && ctx.endpoint.back() == '/') ctx.endpoint.pop_back();
    ctx.endpoint_key = node.endpoint_key;
    ctx.second = client->second;
    std::string url = node_url(derive_ws_base(client->backend()), node);
    std::uint32_t failures = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        {
            // The check runs before each connect, and the node stops for good once it is no longer
            // listed in the client's node tasks.
            auto map = co_await client->node_tasks.read();
            if (!map->contains(node.id)) co_return;
        }
        bool good = false;
        auto conn = co_await ws::connect(url, ws_auth_headers(client->token()));
        // A session counts as good when anything but a close arrived, even if it later ended
        // badly.
        if (conn) good = co_await run_node_once(*conn, ctx, client->second);
        // Failures count up to 10 and reset to 0 after a good session. The wait follows every
        // session, good ones included, and lasts device_backoff_secs(failures) scaled by the
        // client's second.
        failures = good ? 0 : std::min<std::uint32_t>(failures + 1, 10);
        timer.expires_after(client->second * device_backoff_secs(failures));
        // as_tuple turns a cancelled wait into a returned value instead of an exception.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace vantelle_server::mining
