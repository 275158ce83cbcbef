// The path-aware file operations of the box agent: home expansion, a guard
// against destructive work on the filesystem root or the home directory, size
// limits, structured replies. Every routine blocks on the filesystem; the link
// runs the handlers on its pool of blocking threads.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "boxes/agent_reply.hpp"

namespace vantelle_server::box_agent {

inline constexpr std::uint64_t fs_read_limit = 125'829'120;  // 120 MiB
inline constexpr std::uint64_t fs_write_limit = 16'777'216;  // 16 MiB

// The key's value when it is a JSON string; otherwise "missing '<key>'".
std::expected<std::string, std::string> fs_raw_arg(const nlohmann::json& meta, std::string_view key);
// "~" and "~/..." against HOME ("/root" when unset or not UTF-8); anything else unchanged.
std::string fs_expand(std::string_view path);
std::expected<std::string, std::string> fs_arg(const nlohmann::json& meta, std::string_view key);
// Refuses paths that name the filesystem root or the home directory, lexically
// ("/tmp/..", "/.", "~") or once symbolic links are resolved.
std::expected<void, std::string> fs_root_guard(std::string_view path);
std::expected<void, std::string> fs_remove_path(const std::string& path);
std::expected<std::uint64_t, std::string> fs_copy_recursive(const std::string& from, const std::string& to);

OpReply fs_read_handler(const nlohmann::json& meta);
OpReply fs_write_handler(const nlohmann::json& meta, std::string_view body);
OpReply fs_edit_handler(const nlohmann::json& meta);
OpReply fs_list_handler(const nlohmann::json& meta);
OpReply fs_stat_handler(const nlohmann::json& meta);
OpReply fs_move_handler(const nlohmann::json& meta);
OpReply fs_copy_handler(const nlohmann::json& meta);
OpReply fs_mkdir_handler(const nlohmann::json& meta);
OpReply fs_delete_handler(const nlohmann::json& meta);

}  // namespace vantelle_server::box_agent
