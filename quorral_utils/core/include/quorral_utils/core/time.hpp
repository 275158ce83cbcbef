#pragma once

#include <cstdint>

namespace quorral_utils::time {

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_seconds();

}  // namespace quorral_utils::time
