// The in-process agent of a box of kind "local": one WebSocket to the backend per
// box, over which the platform runs operations on this machine.
#pragma once

#include <memory>
#include <string>

#include "domains/task.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::box_agent {

// Starts the agent of one box as a task of its own and returns at once; the
// coordinator keeps the handle and aborts it when the box leaves the list.
domains::AbortHandle spawn(std::shared_ptr<AppData> app, std::string box_id, std::string agent_token);

}  // namespace vantelle_server::box_agent
