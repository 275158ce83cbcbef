// Detached tasks that another task can stop (the tunnel, node and job tasks),
// and the unbounded channel that feeds one task from another on the same strand.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantelle_server::domains {

namespace asio = boost::asio;

// Stops one spawned task at its next suspension point. Copies share the task;
// dropping every copy leaves the task running.
class AbortHandle {
public:
    AbortHandle() = default;

    void abort() const {
        if (!state_) return;
        // The signal belongs to the task's strand: emit it there.
        asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
    }
    bool is_finished() const { return !state_ || state_->finished.load(); }

    template <class Executor>
    static AbortHandle spawn(const Executor& strand, asio::awaitable<void> task) {
        AbortHandle h;
        h.state_ = std::make_shared<State>(strand);
        asio::co_spawn(strand, std::move(task),
                       asio::bind_cancellation_slot(h.state_->signal.slot(),
                                                    [s = h.state_](std::exception_ptr) { s->finished = true; }));
        return h;
    }

private:
    struct State {
        explicit State(asio::any_io_executor ex) : strand(std::move(ex)) {}
        asio::any_io_executor strand;
        asio::cancellation_signal signal;
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<State> state_;
};

// Spawns `task` on a new strand of `ex` with an abort handle.
template <class Executor>
AbortHandle spawn_abortable(const Executor& ex, asio::awaitable<void> task) {
    return AbortHandle::spawn(asio::any_io_executor(asio::make_strand(ex)), std::move(task));
}

// An unbounded channel whose producer and consumer run on one strand. `close`
// wakes the consumer, which then drains what is queued and sees the end.
template <class T>
class Mailbox {
public:
    explicit Mailbox(const asio::any_io_executor& ex) : wake_(ex, std::chrono::steady_clock::time_point::max()) {}

    // False when closed (the item is dropped).
    bool push(T item) {
        if (closed_) return false;
        items_.push_back(std::move(item));
        wake_.cancel();
        return true;
    }
    void close() {
        closed_ = true;
        wake_.cancel();
    }
    bool closed() const { return closed_; }

    // The next item, or none once closed and drained.
    asio::awaitable<std::optional<T>> pop() {
        while (items_.empty() && !closed_) {
            wake_.expires_at(std::chrono::steady_clock::time_point::max());
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (items_.empty()) co_return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        co_return item;
    }

    struct Popped {
        std::optional<T> item;  // none: closed and drained, or timed out
        bool timed_out = false;
    };
    // The next item, or a time-out once `deadline` passed with nothing queued.
    asio::awaitable<Popped> pop_until(std::chrono::steady_clock::time_point deadline) {
        while (items_.empty() && !closed_) {
            if (std::chrono::steady_clock::now() >= deadline) co_return Popped{std::nullopt, true};
            wake_.expires_at(deadline);
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (items_.empty()) co_return Popped{};
        T item = std::move(items_.front());
        items_.pop_front();
        co_return Popped{std::move(item), false};
    }

private:
    std::deque<T> items_;
    bool closed_ = false;
    asio::steady_timer wake_;
};

}  // namespace vantelle_server::domains
