/*
 * Implements two wake-up primitives on single-slot concurrent channels, one fresh channel per
 * wait. A waiter registers its channel in a list under the mutex, then awaits a receive outside
 * it. The notifying side takes channels off the list under the mutex and sends on them only after
 * unlocking. Notify wakes waiters one at a time in arrival order and keeps one permit when none
 * wait; Watch wakes all waiters whenever its value changes.
 */
#include "async/notify.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

namespace vantelle_server {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Notify::Impl {
    std::mutex mutex;
    // Set by notify_one when nobody waits; two such calls in a row still leave a single permit.
    bool permit = false;
    std::vector<std::shared_ptr<Channel>> waiters;
};

Notify::Notify() : impl_(std::make_shared<Impl>()) {}

void Notify::notify_one() {
    std::shared_ptr<Channel> wake;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->waiters.empty()) {
            impl_->permit = true;
            return;
        }
        wake = impl_->waiters.front();
        // The front waiter goes first, so waiters are woken in the order notified() registered
        // them.
        impl_->waiters.erase(impl_->waiters.begin());
    }
    // Sent after the mutex is released, keeping channel work out of the critical section.
    wake->try_send(boost::system::error_code{});
}

asio::awaitable<void> Notify::notified() {
    auto ex = co_await asio::this_coro::executor;
    // The buffer of one lets a wake-up be stored even before the receive below has started.
    auto ch = std::make_shared<Channel>(ex, 1);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->permit) {
            impl_->permit = false;
            co_return;
        }
        impl_->waiters.push_back(ch);
    }
    auto [ec] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return;
    // Cancelled (the other side of a "nudge or timer" wait won): leave the list,
    // so the next notify_one reaches a live waiter. A wake-up that was sent to
    // this channel in the meantime is passed on rather than lost.
    bool handed_over = false;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = std::find(impl_->waiters.begin(), impl_->waiters.end(), ch);
        if (it != impl_->waiters.end())
            impl_->waiters.erase(it);
        else
            handed_over = true;
    }
    if (handed_over) notify_one();
}

struct Watch::Impl {
    mutable std::mutex mutex;
    bool value;
    std::vector<std::shared_ptr<Channel>> waiters;
};

Watch::Watch(bool initial) : impl_(std::make_shared<Impl>()) { impl_->value = initial; }

void Watch::send(bool value) {
    std::vector<std::shared_ptr<Channel>> wake;
    {
        std::lock_guard lock(impl_->mutex);
        // Setting the same value wakes nobody, so until() waiters see only real changes.
        if (impl_->value == value) return;
        impl_->value = value;
        // All waiters are taken at once; each re-checks the value after it wakes.
        wake.swap(impl_->waiters);
    }
    for (auto& ch : wake) ch->try_send(boost::system::error_code{});
}

bool Watch::value() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->value;
}

asio::awaitable<void> Watch::until(bool wanted) {
    auto ex = co_await asio::this_coro::executor;
    while (true) {
        auto ch = std::make_shared<Channel>(ex, 1);
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->value == wanted) co_return;
            impl_->waiters.push_back(ch);
        }
        auto [ec] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
        // A wake-up only says the value changed; the loop checks again, since it may have changed
        // back meanwhile.
        if (!ec) continue;
        // Cancelled: leave no stale waiter behind.
        std::lock_guard lock(impl_->mutex);
        std::erase(impl_->waiters, ch);
        // On cancellation it returns without the value having reached `wanted`.
        co_return;
    }
}

}  // namespace vantelle_server
