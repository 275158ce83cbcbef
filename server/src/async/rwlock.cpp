/*
 * Implements the lock's bookkeeping: a reader count, a writer flag and a FIFO queue of waiters,
 * all under one mutex. Acquisitions either succeed at once through try_read/try_write or queue
 * through enqueue. Every enqueue and release re-runs take_ready_locked, which grants the lock to
 * the waiters at the front. Their wake callbacks are run after the mutex is released.
 */
#include "async/rwlock.hpp"

namespace vantelle_server::rwlock {

Guard& Guard::operator=(Guard&& o) noexcept {
    if (this != &o) {
        // Releases whatever this guard held before taking over the acquisition of `o`, which is
        // left owning nothing.
        unlock();
        owner_ = std::exchange(o.owner_, nullptr);
        mode_ = o.mode_;
    }
    return *this;
}

void Guard::unlock() {
    // Clearing owner_ first makes a second unlock, or the destructor after it, do nothing.
    if (auto* owner = std::exchange(owner_, nullptr)) owner->release(mode_);
}

std::optional<Guard> AsyncRwLock::try_read() {
    std::lock_guard lk(mutex_);
    // Queued waiters go first: a reader never slips past a waiting writer.
    if (writer_ || !waiters_.empty()) return std::nullopt;
    ++readers_;
    return Guard(this, Mode::Read);
}

std::optional<Guard> AsyncRwLock::try_write() {
    std::lock_guard lk(mutex_);
    if (writer_ || readers_ > 0 || !waiters_.empty()) return std::nullopt;
    writer_ = true;
    return Guard(this, Mode::Write);
}

void AsyncRwLock::enqueue(Mode mode, Wake wake) {
    std::deque<Waiter> ready;
    {
        std::lock_guard lk(mutex_);
        waiters_.push_back(Waiter{mode, std::move(wake)});
        // Checked at once: the lock may have been freed between the failed try and this call, and
        // no later release would then wake this waiter.
        ready = take_ready_locked();
    }
    for (auto& w : ready) w.wake(Guard(this, w.mode));
}

void AsyncRwLock::release(Mode mode) {
    std::deque<Waiter> ready;
    {
        std::lock_guard lk(mutex_);
        if (mode == Mode::Write)
            writer_ = false;
        else
            --readers_;
        ready = take_ready_locked();
    }
    // Wakes post to the waiters' executors; nothing runs inline under the mutex.
    for (auto& w : ready) w.wake(Guard(this, w.mode));
}

// Example with the lock free and the queue R, R, W, R: both readers are granted, the writer stops
// the scan, and the last reader stays queued behind it even though readers hold the lock.
std::deque<AsyncRwLock::Waiter> AsyncRwLock::take_ready_locked() {
    std::deque<Waiter> ready;
    while (!waiters_.empty()) {
        auto& front = waiters_.front();
        if (front.mode == Mode::Write) {
            if (writer_ || readers_ > 0) break;
            writer_ = true;
            ready.push_back(std::move(front));
            waiters_.pop_front();
            break;  // a writer is alone
        }
        // A reader may join other readers but never a writer.
        if (writer_) break;
        ++readers_;
        ready.push_back(std::move(front));
        waiters_.pop_front();
    }
    return ready;
}

std::size_t AsyncRwLock::active_readers() const {
    std::lock_guard lk(mutex_);
    return readers_;
}

bool AsyncRwLock::writer_active() const {
    std::lock_guard lk(mutex_);
    return writer_;
}

std::size_t AsyncRwLock::waiting() const {
    std::lock_guard lk(mutex_);
    return waiters_.size();
}

}  // namespace vantelle_server::rwlock
