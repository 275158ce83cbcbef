// Sends still pending after their wait: a background task keeps asking the
// chain and moves the history entry to Confirmed or Failed once it answers.
#pragma once

#include "state/shared_fwd.hpp"

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "state/chain.hpp"
#include "transfers/context.hpp"

namespace vantelle_server {
class Watch;
}

namespace vantelle_server::transaction {

struct PendingSend {
    chain::ChainFamily family = chain::ChainFamily::Evm;
    std::string rpc_url;
    std::string hash;
};

// Polls every `timings.interval` until a verdict, `timings.limit` or the
// shutdown signal (may be null); the entry stays Pending when no verdict came.
void spawn_follow_up(boost::asio::any_io_executor ex, std::shared_ptr<state::SharedState> shared,
                     std::shared_ptr<Watch> shutdown, PendingSend send, FollowUpTimings timings,
                     std::uint64_t rpc_timeout_secs);

// Writes a verdict into every Pending history entry with that hash and saves;
// false when there was none.
bool apply_verdict(state::AppState& state, const SentTransfer& verdict);

}  // namespace vantelle_server::transaction
