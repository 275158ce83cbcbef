// Finding, starting, stopping and unlocking the local vantelle-server.
// Everything here blocks; the event loop runs stop_server on a blocking thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorral_utils/core/error.hpp"

namespace vantelle::server {

using quorral_utils::error::Result;
using quorral_utils::error::Status;

Result<std::string> get_runtime_path();
Result<std::string> pid_file_path();
void remove_pid_file();
// The pid file's text as a process id: trimmed, an optional "+", decimal, 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view text);
// True when the process runs the vantelle-server program (a reused pid does not).
bool pid_runs_server(std::uint32_t pid);
std::optional<std::uint32_t> is_server_running();
// Something accepts connections on the REST port.
bool rest_port_answers();
void ensure_server_running();
Result<std::uint32_t> start_server_background();
Status stop_server();
Result<std::uint32_t> unlock_server_wallet(std::string_view passphrase);

}  // namespace vantelle::server
