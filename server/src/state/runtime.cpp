#include "state/runtime.hpp"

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
    return {};
}

}  // namespace vantelle_server::state

namespace vantelle_server {

std::string runtime_dir() {
    auto p = state::get_runtime_path();
    return p ? *p : std::string("/tmp/.vantelle");
}

}  // namespace vantelle_server
