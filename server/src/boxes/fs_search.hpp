// File search of the box agent: wildcard names (`fs_glob`) and regular
// expressions over the lines of text files (`fs_grep`). Both block on the
// filesystem; the link runs them on its pool of blocking threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "boxes/agent_reply.hpp"

namespace vantelle_server::box_agent {

inline constexpr std::size_t fs_search_max_results = 2000;
inline constexpr std::uint64_t fs_grep_max_file = 4'194'304;

// Full paths of the regular files below dir (links not followed); files of a
// directory come before those of its subdirectories. Never fails.
std::vector<std::string> fs_walk_files(const std::string& dir);

OpReply fs_glob_handler(const nlohmann::json& meta);
OpReply fs_grep_handler(const nlohmann::json& meta);

}  // namespace vantelle_server::box_agent
