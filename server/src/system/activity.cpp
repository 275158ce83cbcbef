/*
 * Keeps the time of the last client activity in one process-wide atomic, and reports idle time as
 * a signed difference from the current clock.
 */
#include "system/activity.hpp"

#include <atomic>
#include <limits>

#include "quorral_utils/core/time.hpp"

namespace vantelle_server {
namespace {
// Relaxed ordering is used because the value stands alone; no other data is published through it.
std::atomic<std::uint64_t> LAST_ACTIVITY{0};

// Returns a − b clamped to the int64 range. Example: a=100 and b=160 give −60, and a gap above
// INT64_MAX saturates to the limit.
std::int64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    if (a >= b) {
        std::uint64_t d = a - b;
        return d > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(d);
    }
    std::uint64_t d = b - a;
    return d > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::min()
                                                                       : -std::int64_t(d);
}
}  // namespace

void touch_activity() { LAST_ACTIVITY.store(quorral_utils::time::now_seconds(), std::memory_order_relaxed); }

std::int64_t idle_secs() {
    return saturating_sub(quorral_utils::time::now_seconds(), LAST_ACTIVITY.load(std::memory_order_relaxed));
}

namespace detail {
void set_last_activity(std::uint64_t seconds) { LAST_ACTIVITY.store(seconds, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace vantelle_server
