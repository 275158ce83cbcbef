// Files that hold backend credentials: written atomically with mode 0600,
// never through a symbolic link and never under the shared /tmp fallback of
// the runtime directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorral_utils/core/error.hpp"

namespace vantelle_server::backend {

// The runtime directory when it lies under the user's home; none when only
// the world-writable fallback could be named.
std::optional<std::string> private_runtime_dir();

// True for paths inside the /tmp fallback of the runtime directory.
bool under_shared_fallback(std::string_view path);

quorral_utils::error::Status write_secret_file(const std::string& path, std::string_view text);
// The whole file as UTF-8 text; a symbolic link is refused.
quorral_utils::error::Result<std::string> read_secret_file(const std::string& path);

}  // namespace vantelle_server::backend
