// Shell commands and the plain whole-file operations of the box agent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "boxes/agent_reply.hpp"

namespace vantelle_server::box_agent {

inline constexpr std::size_t command_output_cap = 102'400;
inline constexpr std::string_view command_truncated_marker = "\n...[output truncated]";

struct CommandOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t code = 0;  // -1 when a signal ended the process
};

// Runs `sh -c command` in its own process group with PATH set to path_value and
// stdin empty. At the time limit (0 counts as 1 second) the whole group is
// killed and the error is "command timed out after {seconds}s". Each output
// keeps at most the cap (then the marker); the rest is read and dropped so the
// child never blocks on a full pipe. Blocks the calling thread.
std::expected<CommandOutput, std::string> run_local_command(std::string_view command, std::uint64_t seconds,
                                                            std::string_view path_value);

// The seconds of a request's "timeout": non-negative JSON integers; 0 counts
// as 1; anything else 30.
std::uint64_t command_timeout_arg(const nlohmann::json& meta);

OpReply run_command_handler(const nlohmann::json& meta, std::string_view path_value);
OpReply list_dir_handler(const nlohmann::json& meta);
OpReply read_file_handler(const nlohmann::json& meta);
OpReply write_file_handler(const nlohmann::json& meta, std::string_view body);

}  // namespace vantelle_server::box_agent
