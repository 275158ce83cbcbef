// An awaitable reader-writer lock for coroutines on a multi-threaded io_context.
//
//   rwlock::Locked<AppState> shared{...};
//   {
//       auto g = co_await shared.read();    // many readers at once
//       auto ui = g->to_ui_state();
//   }                                       // released here
//   auto w = co_await shared.write();       // alone
//   w->settings.network = "bsc";
//
// Waiters are served in arrival order, consecutive readers together. A waiting
// writer blocks readers that arrive after it, so a steady stream of readers
// never starves a writer, and a stream of writers never starves a reader.
// Waiting never blocks a thread: a waiter's coroutine is resumed on its own
// executor when its turn comes.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantelle_server::rwlock {

namespace asio = boost::asio;

class AsyncRwLock;

enum class Mode { Read, Write };

// Holds one acquisition; releasing (destruction or `unlock`) hands the lock on.
class Guard {
public:
    Guard() = default;
    Guard(AsyncRwLock* owner, Mode mode) : owner_(owner), mode_(mode) {}
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), mode_(o.mode_) {}
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return owner_ != nullptr; }
    Mode mode() const { return mode_; }

private:
    AsyncRwLock* owner_ = nullptr;
    Mode mode_ = Mode::Read;
};

class AsyncRwLock {
public:
    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // Immediate acquisitions; none when the caller would have to wait.
    std::optional<Guard> try_read();
    std::optional<Guard> try_write();

    // Completes with a Guard once the lock is held; the completion runs on the
    // handler's associated executor. A completion that is dropped unrun (its
    // io_context destroyed) releases the acquisition with it.
    template <class Token>
    auto async_acquire(Mode mode, Token&& token) {
        return asio::async_initiate<Token, void(Guard)>(
            [this, mode](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                enqueue(mode, [h = std::move(handler), ex](Guard g) mutable {
                    asio::post(ex, [h = std::move(h), g = std::move(g)]() mutable { std::move(h)(std::move(g)); });
                });
            },
            token);
    }

    asio::awaitable<Guard> read() {
        if (auto g = try_read()) co_return std::move(*g);
        co_return co_await async_acquire(Mode::Read, asio::use_awaitable);
    }
    asio::awaitable<Guard> write() {
        if (auto g = try_write()) co_return std::move(*g);
        co_return co_await async_acquire(Mode::Write, asio::use_awaitable);
    }

    // For tests and diagnostics.
    std::size_t active_readers() const;
    bool writer_active() const;
    std::size_t waiting() const;

private:
    friend class Guard;
    using Wake = std::move_only_function<void(Guard)>;
    struct Waiter {
        Mode mode;
        Wake wake;
    };

    void enqueue(Mode mode, Wake wake);
    void release(Mode mode);
    // Moves the waiters whose turn has come out of the queue (mutex held).
    std::deque<Waiter> take_ready_locked();

    mutable std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> waiters_;
};

// A value reachable only through the lock.
template <class T>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class ReadGuard {
    public:
        ReadGuard(Guard g, const T* v) : guard_(std::move(g)), value_(v) {}
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }
        void unlock() { guard_.unlock(); }

    private:
        Guard guard_;
        const T* value_;
    };

    class WriteGuard {
    public:
        WriteGuard(Guard g, T* v) : guard_(std::move(g)), value_(v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        void unlock() { guard_.unlock(); }

    private:
        Guard guard_;
        T* value_;
    };

    asio::awaitable<ReadGuard> read() { co_return ReadGuard(co_await lock_.read(), &value_); }
    asio::awaitable<WriteGuard> write() { co_return WriteGuard(co_await lock_.write(), &value_); }
    std::optional<ReadGuard> try_read() {
        if (auto g = lock_.try_read()) return ReadGuard(std::move(*g), &value_);
        return std::nullopt;
    }
    std::optional<WriteGuard> try_write() {
        if (auto g = lock_.try_write()) return WriteGuard(std::move(*g), &value_);
        return std::nullopt;
    }

    AsyncRwLock& lock() { return lock_; }

private:
    AsyncRwLock lock_;
    T value_;
};

}  // namespace vantelle_server::rwlock
