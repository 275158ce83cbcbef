#include "transfers/sender_locks.hpp"

namespace vantelle_server::transaction {

boost::asio::awaitable<SenderLocks::Hold> SenderLocks::acquire(std::string key) {
    std::shared_ptr<rwlock::AsyncRwLock> lock;
    {
        std::lock_guard g(mutex_);
        // Forget addresses nobody holds, so the map stays as small as the sends in flight.
        std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
        auto& slot = locks_[key];
        lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<rwlock::AsyncRwLock>();
            slot = lock;
        }
    }
    auto guard = co_await lock->write();
    co_return Hold(std::move(lock), std::move(guard));
}

std::size_t SenderLocks::live() const {
    std::lock_guard g(mutex_);
    std::size_t n = 0;
    for (const auto& kv : locks_) n += kv.second.expired() ? 0 : 1;
    return n;
}

}  // namespace vantelle_server::transaction
