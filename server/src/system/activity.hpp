// When a local client last used the REST API; read by the idle auto-lock.
#pragma once

#include <cstdint>

namespace vantelle_server {

// Records "now" (Unix seconds; 0 before 1970).
void touch_activity();
// Seconds since the last activity; negative when the clock went back since.
std::int64_t idle_secs();

namespace detail {
// Lets tests place the last activity anywhere in time.
void set_last_activity(std::uint64_t seconds);
}  // namespace detail

}  // namespace vantelle_server
