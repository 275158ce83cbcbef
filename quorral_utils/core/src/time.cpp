/*
 * Whole seconds since the Unix epoch from the system clock, clamped to 0 if the clock reads
 * earlier.
 */
#include "quorral_utils/core/time.hpp"

#include <chrono>

namespace quorral_utils::time {

std::uint64_t now_seconds() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace quorral_utils::time
