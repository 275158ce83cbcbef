// The shared objects the start-up sequence creates once and every handler of
// both listeners reaches (the "app data" of the route tables). Pools, gates and
// clients live here rather than in process-wide statics, so a test can make its own.
#pragma once

#include "state/shared_fwd.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class thread_pool;
}
namespace quorral_utils::http {
class Transport;
}

namespace vantelle_server {

class Notify;
namespace domains {
struct TunnelMap;
}
struct ShutdownHandles;
namespace rwlock {
class AsyncRwLock;
}
namespace transaction {
struct TransferContext;
}
namespace updater {
class UpdaterShared;
}
namespace proxy {
class WebSessionStore;
}

enum class ServerMode : std::uint8_t { Tui = 0, Native = 1 };

struct AppData {
    std::shared_ptr<state::SharedState> state;
    std::shared_ptr<ShutdownHandles> shutdown;  // stops both listeners and sends the shutdown signal
    std::shared_ptr<Notify> connector_nudge;
    // One seed-file operation at a time: creation, import, unlock and agent
    // creation read or replace seed.json and wallets.json and then install what
    // they read; interleaved, a reply could carry a phrase the file no longer holds.
    std::shared_ptr<rwlock::AsyncRwLock> seed_gate;
    // Argon2id and other CPU-heavy work, so the request threads keep serving.
    std::shared_ptr<boost::asio::thread_pool> blocking_pool;
    // The client every backend call goes through (connection reuse, TLS trust).
    std::shared_ptr<quorral_utils::http::Transport> http_client;
    // The self-updater's state (the server puts the process-wide one here)
    // and the client of artifact downloads, apart from the backend's.
    std::shared_ptr<updater::UpdaterShared> updater;
    std::shared_ptr<quorral_utils::http::Transport> download_client;
    // The node's backend web session (the `vtl_web` cookie), in memory or mirrored to a file.
    std::shared_ptr<proxy::WebSessionStore> web_sessions;
    ServerMode mode = ServerMode::Tui;
    // Per-sender serialisation and time limits of every send.
    std::shared_ptr<transaction::TransferContext> transfers;
    std::shared_ptr<domains::TunnelMap> tunnels;
    // The backend web-session token, none while no web session is held
    // (`make` reads it from `web_sessions`; unset reads as none).
    std::function<std::optional<std::string>()> web_session_token;

    // Fresh shared objects around `state`; the shutdown handles with a new signal.
    static std::shared_ptr<AppData> make(std::shared_ptr<state::SharedState> state, ServerMode mode);
};

}  // namespace vantelle_server
