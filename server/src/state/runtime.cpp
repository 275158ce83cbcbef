#include "state/runtime.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "quorral_utils/core/fs.hpp"

namespace vantelle_server::state {

namespace fs = quorral_utils::fs;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

Result<std::string> get_runtime_path() {
    auto home = fs::get_home_path();
    if (!home) return quorral_utils::error::fail(std::move(home.error()));
    return *home + "/.vantelle";
}

Status verify_runtime() {
    auto root = QU_TRY(get_runtime_path());
    for (const char* sub : {"", "/bin", "/themes", "/agents"}) QU_TRY_VOID(fs::ensure_dir(root + sub));
    // Addresses, history and logs are the user's alone; an older server left it 0755.
    if (::chmod(root.c_str(), 0700) != 0) return quorral_utils::error::fail(fs::io_error(errno));
    return {};
}

void remove_stale_temp_files() {
    auto root = get_runtime_path();
    if (!root) return;
    auto entries = fs::list_dir(*root);
    if (!entries) return;
    // Temporary files of atomic replaces (".{name}.tmp-XXXXXX") a crash left behind.
    for (const auto& name : *entries)
        if (name.starts_with(".") && name.size() > 11 && name.compare(name.size() - 11, 5, ".tmp-") == 0)
            std::remove((*root + "/" + name).c_str());
}

}  // namespace vantelle_server::state

namespace vantelle_server {

std::string runtime_dir() {
    auto p = state::get_runtime_path();
    return p ? *p : std::string("/tmp/.vantelle");
}

}  // namespace vantelle_server
