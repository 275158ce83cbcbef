// The cloud-init NoCloud seed of a box VM: user-data that installs the desktop
// and starts the guest agent, meta-data, and the "cidata" ISO built by xorriso.
// The seed holds the agent token: its directories are 0700 and its files 0600.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "boxes/vm.hpp"

namespace vantelle_server::vm {

inline constexpr std::string_view seed_meta_data = "instance-id: vantelle-box-v5\nlocal-hostname: vantelle-box\n";

std::string agent_ws_url(std::string_view backend_url, std::string_view box_id);
std::string agent_download_url(std::string_view backend_url, VmArch arch);
// The filled cloud-config. The values land in single-quoted shell words and
// YAML, so they must pass `check_seed_values` first.
std::string seed_user_data(std::string_view ws_url, std::string_view token, std::string_view download_url);
std::expected<void, std::string> check_seed_values(std::string_view ws_url, std::string_view token,
                                                   std::string_view download_url);

// Rebuilds the box's seed directory and seed.iso.
std::expected<void, std::string> write_seed(std::string_view box_id, std::string_view token, VmArch arch,
                                            std::string_view backend_url, std::string_view path_value);

}  // namespace vantelle_server::vm
