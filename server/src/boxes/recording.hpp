// Screen recording of a local box (the driver's tools in a Wayland session,
// ffmpeg's x11grab otherwise) and the helpers the screenshot shares with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "boxes/agent_channel.hpp"
#include "boxes/command.hpp"
#include "boxes/driver.hpp"
#include "boxes/spawn.hpp"

namespace vantelle_server::box_agent {

// {TMPDIR or /tmp}/{prefix}-{pid}-{n}, n from one process-wide counter; creates nothing.
std::string unique_temp_dir(std::string_view prefix);
// WAYLAND_DISPLAY set, valid UTF-8 and not empty.
bool is_wayland_session();
// DISPLAY when set, valid UTF-8 and not empty.
std::optional<std::string> x11_display();

boost::asio::awaitable<bool> ffmpeg_present(std::string path_value);
boost::asio::awaitable<std::expected<void, std::string>> ensure_local_ffmpeg(std::string path_value);

// Where a "stop_recording" result says the video is, else dir/recording.mp4 when it exists.
std::expected<std::string, std::string> local_recording_path(const nlohmann::json& result,
                                                             const std::optional<std::string>& dir);

// "-t" value of a request: non-negative JSON integers capped at 3600, else 600.
std::uint64_t recording_duration(const nlohmann::json& meta);

// How long the capture programs may take (tests shorten them).
struct CaptureTimes {
    std::chrono::milliseconds screenshot{20'000};    // one ffmpeg frame grab, killed after it
    std::chrono::milliseconds replaced_wait{5'000};  // an earlier recorder replaced by a new start
    std::chrono::milliseconds stop_wait{10'000};     // the recorder at a stop
};

boost::asio::awaitable<void> record_start_handler(nlohmann::json meta, std::uint64_t stream, Writer tx,
                                                  std::shared_ptr<Driver> driver, std::string path_value,
                                                  CaptureTimes times = {});
boost::asio::awaitable<void> record_stop_handler(std::uint64_t stream, Writer tx, std::shared_ptr<Driver> driver,
                                                 std::string path_value, CaptureTimes times = {});

// Sends SIGINT through `kill` and waits up to `limit` for the child to end; a
// child still running then is killed, so it cannot go on filming the screen.
boost::asio::awaitable<void> interrupt_and_wait(const ChildHandle& child, std::string path_value,
                                                std::chrono::milliseconds limit);

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

// The blocking calls on a thread of their own (plain functions, not coroutines:
// g++ 12 mis-moves lambdas built inside a coroutine frame).
boost::asio::awaitable<std::expected<std::string, std::string>> read_file_async(std::string path);
boost::asio::awaitable<std::expected<CommandOutput, std::string>> command_async(std::string command,
                                                                                std::uint64_t seconds,
                                                                                std::string path_value);
boost::asio::awaitable<std::expected<boxes::ProgramResult, std::string>> program_async(std::string program,
                                                                                       std::vector<std::string> args,
                                                                                       std::string path_value,
                                                                                       std::chrono::milliseconds limit);

}  // namespace vantelle_server::box_agent
