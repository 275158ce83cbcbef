// Wake-ups that race a timer: a cancelled wait must not swallow the next nudge.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.hpp"
#include "support/peers.hpp"

using namespace std::chrono_literals;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using vantelle_server::Notify;
using vantelle_server::Watch;

namespace {
// 0 when the nudge came first, 1 when the timer did.
asio::awaitable<std::size_t> nudge_or_timer(Notify& n, std::chrono::milliseconds limit) {
    // The timer is built on the coroutine's own executor, so both waits run on the same context.
    asio::steady_timer t(co_await asio::this_coro::executor, limit);
    // The || operator starts both waits and cancels the loser. It returns a variant whose index
    // shows which finished first: 0 for notified and 1 for the timer.
    auto r = co_await (n.notified() || t.async_wait(asio::use_awaitable));
    co_return r.index();
}
}  // namespace

TEST(NotifyTest, ANudgeAfterACancelledWaitIsDelivered) {
    Notify n;
    // Each of the three 10 ms waits times out with no nudge pending. If a cancelled waiter stayed
    // registered, the later notify_one could go to it, and the 2 s wait would return 1 instead of
    // 0. The value 99 marks a nudge that arrived too early.
    auto run = [&]() -> asio::awaitable<std::size_t> {
        // Three waits lose to their timers; each must leave the waiter list.
        for (int i = 0; i < 3; ++i)
            if (co_await nudge_or_timer(n, 10ms) != 1) co_return 99;
        n.notify_one();
        co_return co_await nudge_or_timer(n, 2s);
    };
    EXPECT_EQ(test_support::run_sync(run()), 0u);
}

// Two notify_one calls with no one waiting store a single permit, not two. The first wait returns
// at once, and the second times out after 20 ms.
TEST(NotifyTest, OnePermitIsStoredAndConsumedOnce) {
    Notify n;
    auto run = [&]() -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
        n.notify_one();
        n.notify_one();
        auto first = co_await nudge_or_timer(n, 1s);
        auto second = co_await nudge_or_timer(n, 20ms);
        co_return std::pair{first, second};
    };
    EXPECT_EQ(test_support::run_sync(run()), (std::pair<std::size_t, std::size_t>{0, 1}));
}

// A hundred 1 ms waits for true time out while the value stays false. Afterwards, send(true) must
// still wake the next until(true) before its 2 s timer fires.
TEST(WatchTest, CancelledWaitsDoNotPileUpAndAChangeStillWakes) {
    Watch w(false);
    auto run = [&]() -> asio::awaitable<std::size_t> {
        for (int i = 0; i < 100; ++i) {
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            auto r = co_await (w.until(true) || t.async_wait(asio::use_awaitable));
            if (r.index() != 1) co_return 99;
        }
        w.send(true);
        asio::steady_timer t(co_await asio::this_coro::executor, 2s);
        auto r = co_await (w.until(true) || t.async_wait(asio::use_awaitable));
        co_return r.index();
    };
    EXPECT_EQ(test_support::run_sync(run()), 0u);
}
