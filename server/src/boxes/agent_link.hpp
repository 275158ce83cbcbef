// The in-process agent of a box of kind "local": one WebSocket to the backend per
// box, over which the platform runs operations on this machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "boxes/recording.hpp"
#include "domains/task.hpp"

namespace vantelle_server::box_agent {

// Starts the agent of one box as a task of its own on a strand of `ex` and
// returns at once; the coordinator keeps the handle and aborts it when the box
// leaves the list.
domains::AbortHandle spawn(const boost::asio::any_io_executor& ex, std::string box_id, std::string agent_token);

struct AgentOptions {
    // Backend base URL; none: `backend::backend_url()` at each connection.
    std::optional<std::string> backend_base;
    // The search path of the driver, ffmpeg and `sh`, and their PATH.
    std::string path_value;
    std::string driver_program = "cua-driver";
    std::chrono::milliseconds driver_reply_timeout{90'000};
    // Length of one second of the reconnect delays (tests shorten it).
    std::chrono::milliseconds second{1000};
    // Limits of the screenshot and recorder programs.
    CaptureTimes capture;
};

// The same on an executor of the caller's choosing.
domains::AbortHandle spawn_on(boost::asio::any_io_executor ex, std::string box_id, std::string agent_token,
                              AgentOptions options);

// "https..." -> "wss...", otherwise the first four characters become "ws".
std::string derive_ws_base(std::string_view base);
// {ws base}/api/boxes/{box id percent-encoded}/agent
std::string agent_url(std::string_view backend_base, std::string_view box_id);

}  // namespace vantelle_server::box_agent
