// The runtime directory (~/.vantelle) that holds every file the server keeps.
#pragma once

#include <string>

#include "quorral_utils/core/error.hpp"

namespace vantelle_server::state {

// The home directory followed by "/.vantelle"; nothing is created or tested.
quorral_utils::error::Result<std::string> get_runtime_path();
// Creates the runtime directory and its bin, themes and agents subdirectories;
// the first failure ends it.
// The runtime directory itself is made (or tightened to) mode 0700.
quorral_utils::error::Status verify_runtime();
// Removes the temporary files of interrupted atomic replaces; errors are ignored.
void remove_stale_temp_files();

}  // namespace vantelle_server::state

namespace vantelle_server {

// The runtime directory, or "/tmp/.vantelle" when it cannot be named.
std::string runtime_dir();

}  // namespace vantelle_server
