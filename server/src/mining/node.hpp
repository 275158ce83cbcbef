// One node's channel to the backend: a WebSocket per session, reconnecting
// with back-off, keep-alives, in-flight reports, and one job task per stream
// the platform opens.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"
#include "domains/task.hpp"
#include "mining/client.hpp"
#include "mining/frames.hpp"

namespace quorral_utils::ws {
class Connection;
}

namespace vantelle_server::mining {

struct JobEvent {
    bool end = false;
    Bytes data;
};
using JobEvents = domains::Mailbox<JobEvent>;

struct JobSlot {
    std::optional<std::string> request_id;
    std::shared_ptr<JobEvents> events;
    AbortHandle abort;
};

// Stream key -> job slot; shared by the session and its job tasks, never
// held across a suspension point.
struct JobMap {
    std::mutex mutex;
    std::map<std::string, JobSlot> slots;

    // Removes the slot only while it is still the job's own (an `Open` that
    // reused the id has replaced it).
    bool remove_own(const std::string& key, const std::shared_ptr<JobEvents>& own);
    bool contains_own(const std::string& key, const std::shared_ptr<JobEvents>& own);
    bool set_request_id(const std::string& key, const std::shared_ptr<JobEvents>& own, std::string request_id);
    std::vector<std::string> request_ids();
};

// The sending half of a node session; every frame goes out whole.
struct NodeSink {
    std::shared_ptr<quorral_utils::ws::Connection> conn;
    rwlock::AsyncRwLock lock;
    boost::asio::awaitable<bool> send(std::span<const std::uint8_t> frame);
};

boost::asio::awaitable<void> push_inflight(std::shared_ptr<NodeSink> sink, std::shared_ptr<JobMap> jobs);
// `Reset`, the job's own slot removed, then an in-flight report.
boost::asio::awaitable<void> send_refused(std::shared_ptr<NodeSink> sink, std::shared_ptr<JobMap> jobs, std::string key,
                                          std::uint64_t id, std::shared_ptr<JobEvents> own);

// The node's channel URL.
std::string node_url(std::string_view ws_base, const NodeRecord& node);

boost::asio::awaitable<void> run_node_loop(NodeRecord node, std::shared_ptr<MiningClient> client);

}  // namespace vantelle_server::mining
