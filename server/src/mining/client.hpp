// The mining device: one long-lived WebSocket session to the backend's device
// channel, which names the nodes (local model endpoints) this machine serves;
// one node task per named node.
#pragma once

#include "state/shared_fwd.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"
#include "domains/task.hpp"
#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"
#include "quorral_utils/net/http.hpp"

namespace vantelle_server::state {
struct Settings;
}

namespace vantelle_server::mining {

using domains::AbortHandle;

// Reads the backend web-session token; none while no web session is held.
using WebSessionToken = std::function<std::optional<std::string>()>;

// Prefix of the backend's web-session tokens (sent as the "vtl_web" cookie).
inline constexpr std::string_view WEB_TOKEN_PREFIX = "vtl-w-";
inline constexpr std::string_view PLATFORM = "linux";

struct NodeRecord {
    std::string id;
    std::string model_id;
    std::optional<std::string> quantization;
    std::string endpoint;
    std::optional<std::string> endpoint_key;
    std::string device_id;
};
QU_JSON_RECORD(NodeRecord, field("id", &NodeRecord::id), field("model_id", &NodeRecord::model_id, defaulted),
               field("quantization", &NodeRecord::quantization), field("endpoint", &NodeRecord::endpoint, defaulted),
               field("endpoint_key", &NodeRecord::endpoint_key), field("device_id", &NodeRecord::device_id, defaulted))

struct DeviceMessage {
    std::string type;
    std::vector<NodeRecord> nodes;
};
QU_JSON_RECORD(DeviceMessage, field("type", &DeviceMessage::type), field("nodes", &DeviceMessage::nodes, defaulted))

// Shared by the device loop, its session and every node task.
struct MiningClient {
    rwlock::Locked<std::map<std::string, AbortHandle>> node_tasks;
    WebSessionToken web_token;
    // Length of one second of every mining timer (tests shorten it).
    std::chrono::milliseconds second{1000};
    // Backend base URL; none: `backend_url()` at each use.
    std::optional<std::string> backend_base;

    static std::shared_ptr<MiningClient> create(WebSessionToken token);
    std::optional<std::string> token() const { return web_token ? web_token() : std::nullopt; }
    std::string backend() const;
};

// Starts the device loop as a detached task; returns at once.
void spawn(const boost::asio::any_io_executor& ex, std::shared_ptr<state::SharedState> state,
           std::shared_ptr<MiningClient> client);

// (device id, name, platform) from the settings.
std::tuple<std::string, std::string, std::string> device_identity_blocking(const state::Settings& settings);

// http(s) base URL -> ws(s) base, trailing "/" removed.
std::string derive_ws_base(std::string_view base);
// Unreserved bytes stay, every other byte becomes %XX (upper case).
std::string urlencode(std::string_view value);
// The credential headers of a channel handshake: the web-session cookie for a
// web-session token, a bearer header for any other, nothing for none or empty.
quorral_utils::http::HeaderList ws_auth_headers(const std::optional<std::string>& token);

// Reconnect delay after `failures` failed sessions in a row (0..10).
std::uint32_t device_backoff_secs(std::uint32_t failures);

std::string device_url(std::string_view ws_base, std::string_view device_id, std::string_view name,
                       std::string_view platform);

boost::asio::awaitable<void> run_device_loop(std::shared_ptr<state::SharedState> state,
                                             std::shared_ptr<MiningClient> client);
boost::asio::awaitable<bool> run_device_once(std::string url, std::shared_ptr<MiningClient> client);
boost::asio::awaitable<void> reconcile_nodes(std::shared_ptr<MiningClient> client, std::vector<NodeRecord> nodes);
boost::asio::awaitable<void> abort_all_nodes(MiningClient& client);

}  // namespace vantelle_server::mining
