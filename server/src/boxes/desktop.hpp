// Desktop operations of a local box: pointer, keyboard and window calls and raw
// tool calls through the desktop-control driver, the screen size, the
// screenshot, and the status operations.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "boxes/agent_channel.hpp"
#include "boxes/driver.hpp"
#include "boxes/recording.hpp"

namespace vantelle_server::box_agent {

// Standard Base64, padding required and canonical.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The tool arguments of "click", "drag", "scroll", "hotkey" or "type_text".
nlohmann::json input_tool_args(std::string_view op, const nlohmann::json& meta);

// Runs one of "ping", "health", "click", "drag", "scroll", "hotkey",
// "type_text", "windows", "screen_size", "screenshot", "mcp". False when `op`
// is none of them (nothing is sent then). The screenshot's ffmpeg run is
// bounded by `times.screenshot`.
boost::asio::awaitable<bool> desktop_op(std::string op, nlohmann::json meta, std::uint64_t stream, Writer tx,
                                        std::shared_ptr<Driver> driver, std::string path_value,
                                        CaptureTimes times = {});

}  // namespace vantelle_server::box_agent
