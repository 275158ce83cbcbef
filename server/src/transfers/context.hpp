// What every send of the server shares: the per-address serialisation and the
// time limits (the product's by default; tests shorten them).
#pragma once

#include <chrono>

#include "transfers/sender_locks.hpp"
#include "transfers/transaction.hpp"

namespace vantelle_server::transaction {

// How a send that was still pending after its wait is looked after.
struct FollowUpTimings {
    std::chrono::milliseconds interval{std::chrono::seconds(15)};
    std::chrono::milliseconds limit{std::chrono::hours(1)};
};

struct TransferContext {
    SenderLocks locks;
    TransferOptions limits;  // its `locks` is ignored: the one above is used
    FollowUpTimings follow_up;

    TransferOptions options() {
        TransferOptions o = limits;
        o.locks = &locks;
        return o;
    }
};

}  // namespace vantelle_server::transaction
