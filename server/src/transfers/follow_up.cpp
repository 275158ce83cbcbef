/*
 * Settles sends left Pending. spawn_follow_up starts a detached task that sleeps one interval and
 * asks the chain's verdict routine about the hash. It repeats until a Confirmed or Failed answer
 * comes, the time limit passes or the shutdown signal fires. apply_verdict writes the verdict
 * under the state's write lock, updating matching Pending history records and saving the state.
 */
#include "transfers/follow_up.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/shared.hpp"

namespace vantelle_server::transaction {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Only records that are still Pending are touched, so applying the same verdict twice changes
// nothing the second time; every record with that hash is updated.
bool apply_verdict(state::AppState& st, const SentTransfer& verdict) {
    bool changed = false;
    for (auto& record : st.transactions) {
        if (record.transaction_hash != verdict.hash || record.status != state::TransactionStatus::Pending) continue;
        if (verdict.state == SendState::Confirmed) {
            record.status = state::TransactionStatus::Confirmed;
        } else {
            record.status = state::TransactionStatus::Failed;
            // A failed verdict that carries no error is recorded with the text "failed".
            record.error = verdict.failure ? std::string(verdict.failure->message_or_placeholder()) : "failed";
        }
        changed = true;
    }
    // Saves only when something changed; a save failure is logged, and the return value still
    // reports the in-memory change.
    if (changed)
        if (auto saved = st.save(); !saved)
            QU_LOG_ERROR(LOG, "Failed to save state after transaction {} settled: {}", verdict.hash,
                         saved.error().display());
    return changed;
}

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> follow(std::shared_ptr<state::SharedState> shared, std::shared_ptr<Watch> shutdown,
                             chain::ChainFamily family, std::string rpc_url, std::string hash,
                             std::chrono::milliseconds interval, std::chrono::milliseconds limit,
                             std::uint64_t rpc_timeout_secs) {
    const auto start = std::chrono::steady_clock::now();
    // The limit counts from the task's start, and the first query comes only after one interval.
    // With 15 s and 1 h that is at most 240 queries.
    while (std::chrono::steady_clock::now() - start < limit) {
        // With a null watch, the task ends only on a verdict or at the limit.
        if (shutdown) {
            auto woke = co_await (sleep_for(interval) || shutdown->until(true));
            if (woke.index() == 1) co_return;
        } else {
            co_await sleep_for(interval);
        }
        // No co_await inside a conditional expression: g++ 12 destroys its result too early.
        std::optional<SentTransfer> verdict;
        if (family == chain::ChainFamily::Solana)
            verdict = co_await solana_verdict(rpc_url, hash, rpc_timeout_secs);
        else
            verdict = co_await evm_verdict(rpc_url, hash, rpc_timeout_secs);
        // No answer yet and a still-pending verdict both mean another round.
        if (!verdict) continue;
        if (verdict->state == SendState::Pending) continue;
        {
            // The write lock is released at the end of this block, before logging.
            auto st = co_await shared->write();
            apply_verdict(*st, *verdict);
        }
        if (verdict->state == SendState::Confirmed)
            QU_LOG_INFO(LOG, "Transaction confirmed: {}", hash);
        else
            QU_LOG_WARN(LOG, "Transaction {} failed on chain: {}", hash,
                        verdict->failure ? verdict->failure->display() : std::string());
        co_return;
    }
    QU_LOG_WARN(LOG, "Transaction {} still unconfirmed after {}s; left as Pending", hash,
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

// The lambda holds its own references to the shared state and the watch, which keeps both alive
// for the detached task's whole life.
void spawn_follow_up(asio::any_io_executor ex, std::shared_ptr<state::SharedState> shared,
                     std::shared_ptr<Watch> shutdown, PendingSend send, FollowUpTimings timings,
                     std::uint64_t rpc_timeout_secs) {
    // The arguments live in the lambda, which co_spawn keeps for the task's
    // whole life: g++ 12 may leave a detached coroutine's by-value parameters
    // referring to the caller's temporaries.
    asio::co_spawn(
        ex,
        [shared = std::move(shared), shutdown = std::move(shutdown), send = std::move(send), timings,
         rpc_timeout_secs]() -> asio::awaitable<void> {
            co_await follow(shared, shutdown, send.family, send.rpc_url, send.hash, timings.interval, timings.limit,
                            rpc_timeout_secs);
        },
        asio::detached);
}

}  // namespace vantelle_server::transaction
