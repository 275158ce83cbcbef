// Small coroutine wake-up primitives shared across threads of the io_context.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vantelle_server {

// Wakes one waiter; with nobody waiting it stores at most one wake-up, which
// the next `notified()` consumes at once.
class Notify {
public:
    Notify();
    void notify_one();
    boost::asio::awaitable<void> notified();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A watched boolean: receivers see the latest value and are woken when it changes.
class Watch {
public:
    explicit Watch(bool initial = false);
    void send(bool value);
    bool value() const;
    // Returns once the value equals `wanted` (at once when it already does).
    boost::asio::awaitable<void> until(bool wanted);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantelle_server
