// The shared objects the start-up sequence creates once and every handler of
// both listeners reaches (the "app data" of the route tables).
#pragma once

#include "state/shared_fwd.hpp"

#include <cstdint>
#include <memory>

namespace vantelle_server {

class Notify;
struct ShutdownHandles;

enum class ServerMode : std::uint8_t { Tui = 0, Native = 1 };

struct AppData {
    std::shared_ptr<state::SharedState> state;
    std::shared_ptr<ShutdownHandles> shutdown;  // REST app only
    std::shared_ptr<Notify> connector_nudge;
    ServerMode mode = ServerMode::Tui;
};

}  // namespace vantelle_server
