// Where the platform's backend is and how its URLs are formed.
#pragma once

#include <string>
#include <string_view>

namespace vantelle_server::backend {

// The platform's own origin, used when no override is set.
inline constexpr std::string_view DEFAULT_BACKEND_URL = "https://api.vantelle.ai";

// VANTELLE_BACKEND_URL when set to valid UTF-8 (used exactly as set, even empty),
// else the built-in origin. Read on every call.
std::string backend_url();
// The proxy's base address: VANTELLE_NATIVE_BACKEND, same rule and default.
std::string native_backend_url();

// `base` without its trailing "/" characters, then `path` (which begins with "/").
std::string join_url(std::string_view base, std::string_view path);

}  // namespace vantelle_server::backend
