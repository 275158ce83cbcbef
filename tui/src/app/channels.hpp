// The queues and the token cell between the event loop and the link tasks.
// Sends never wait; every receiver owns one Notifier that any of its sources
// can raise, so one task can wait on several sources at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantelle::app {

// One pending wake-up at most; notify() never waits.
class Notifier {
public:
    // Capacity 1 means at most one wake-up is pending; try_send drops the extra ones, so several
    // sends before a wait cause a single wake-up.
    explicit Notifier(boost::asio::any_io_executor ex) : ch_(std::move(ex), 1) {}
    void notify() { ch_.try_send(boost::system::error_code{}); }
    // One wake-up may stand for many items or closings, so after it returns the receiver has to
    // drain its queue with try_receive and check closed().
    boost::asio::awaitable<void> wait() { co_await ch_.async_receive(boost::asio::use_awaitable); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

template <class T>
class Channel {
    // Shared by every Sender and the Receiver; the mutex guards queue, senders and receiver_alive.
    struct State {
        std::mutex m;
        std::deque<T> queue;
        std::size_t senders = 0;
        bool receiver_alive = true;
        std::shared_ptr<Notifier> notifier;
    };

public:
    class Sender {
    public:
        Sender() = default;
        // Every Sender that holds a state counts once in senders; closed() relies on this count
        // reaching zero.
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
        Sender(const Sender& o) : s_(o.s_) { attach(); }
        // Takes over the count without attaching; the moved-from Sender holds null and releases
        // nothing.
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        // The parameter is already a copy, which attached; after the swap, o's destructor releases
        // the state this Sender held before.
        Sender& operator=(Sender o) {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() { release(); }
        // False when the receiver is gone (the value is dropped).
        bool send(T value) const {
            if (!s_) return false;
            {
                std::lock_guard lk(s_->m);
                if (!s_->receiver_alive) return false;
                s_->queue.push_back(std::move(value));
            }
            // Notifies after the lock is released, so the woken receiver can take the lock at
            // once.
            s_->notifier->notify();
            return true;
        }

    private:
        void attach() {
            if (!s_) return;
            std::lock_guard lk(s_->m);
            ++s_->senders;
        }
        void release() {
            if (!s_) return;
            {
                std::lock_guard lk(s_->m);
                --s_->senders;
            }
            // Wakes the receiver so it can see closed() turn true once the last sender is gone.
            s_->notifier->notify();
            s_.reset();
        }
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        // Marks the receiver dead and drops queued values; any later send returns false.
        ~Receiver() {
            if (!s_) return;
            std::lock_guard lk(s_->m);
            s_->receiver_alive = false;
            s_->queue.clear();
        }
        std::optional<T> try_receive() {
            std::lock_guard lk(s_->m);
            if (s_->queue.empty()) return std::nullopt;
            T v = std::move(s_->queue.front());
            s_->queue.pop_front();
            return v;
        }
        bool has_item() const {
            std::lock_guard lk(s_->m);
            return !s_->queue.empty();
        }
        // No sender left and nothing queued.
        bool closed() const {
            std::lock_guard lk(s_->m);
            return s_->senders == 0 && s_->queue.empty();
        }

    private:
        std::shared_ptr<State> s_;
    };

    // Both halves share one State; the returned Sender counts as the only sender until it is
    // copied.
    static std::pair<Sender, Receiver> make(std::shared_ptr<Notifier> notifier) {
        auto s = std::make_shared<State>();
        s->notifier = std::move(notifier);
        return {Sender(s), Receiver(s)};
    }
};

// The admin token handed from the event loop to the action link.
class TokenCell {
    struct State {
        std::mutex m;
        std::optional<std::string> value;
        // Raised by every store, even of an equal value, so a reader sees each store as a change.
        std::uint64_t version = 0;
        bool writer_alive = true;
        std::shared_ptr<Notifier> notifier;
    };

public:
    class Writer {
    public:
        explicit Writer(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Writer(Writer&&) noexcept = default;
        ~Writer() {
            if (!s_) return;
            {
                std::lock_guard lk(s_->m);
                s_->writer_alive = false;
            }
            // Wakes the reader so it can notice writer_gone().
            s_->notifier->notify();
        }
        std::optional<std::string> get() const {
            std::lock_guard lk(s_->m);
            return s_->value;
        }
        void store(std::optional<std::string> v) {
            {
                std::lock_guard lk(s_->m);
                s_->value = std::move(v);
                ++s_->version;
            }
            s_->notifier->notify();
        }

    private:
        std::shared_ptr<State> s_;
    };

    class Reader {
    public:
        explicit Reader(std::shared_ptr<State> s) : s_(std::move(s)) {}
        // The value, and marks the current version as seen.
        std::optional<std::string> read() {
            std::lock_guard lk(s_->m);
            seen_ = s_->version;
            return s_->value;
        }
        // A store happened since the last read().
        bool changed() const {
            std::lock_guard lk(s_->m);
            return s_->version != seen_;
        }
        bool writer_gone() const {
            std::lock_guard lk(s_->m);
            return !s_->writer_alive;
        }

    private:
        std::shared_ptr<State> s_;
        // Starts at 0 like version, so a fresh Reader reports no change for the value given to
        // make() and does until the first store.
        std::uint64_t seen_ = 0;
    };

    static std::pair<Writer, Reader> make(std::optional<std::string> initial, std::shared_ptr<Notifier> notifier) {
        auto s = std::make_shared<State>();
        s->value = std::move(initial);
        s->notifier = std::move(notifier);
        return {Writer(s), Reader(s)};
    }
};

}  // namespace vantelle::app
