#include "backend.hpp"

#include <cstdlib>

#include "quorral_utils/fs.hpp"

namespace vantelle_server::backend {

namespace {
std::string env_or_default(const char* name) {
    const char* v = std::getenv(name);
    if (v && quorral_utils::fs::is_valid_utf8(v)) return v;
    return std::string(DEFAULT_BACKEND_URL);
}
}  // namespace

std::string backend_url() { return env_or_default("VANTELLE_BACKEND_URL"); }

std::string native_backend_url() { return env_or_default("VANTELLE_NATIVE_BACKEND"); }

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url += path;
    return url;
}

}  // namespace vantelle_server::backend
