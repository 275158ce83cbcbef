// A loopback HTTP/1.1 listener: accepts connections, parses requests into our
// Request type, hands them to `dispatch`, writes the Response back, and hands
// the socket to the upgrade task of a 101 reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle_server::http {

using Dispatch = std::function<boost::asio::awaitable<Response>(Request&)>;

struct ListenerOptions {
    std::chrono::milliseconds request_timeout{30'000};  // to read one request
    std::chrono::milliseconds write_timeout{30'000};    // to write one reply or WebSocket message
    // Refuse connections whose peer socket belongs to another local user.
    bool same_user_only = true;
};

class Listener {
public:
    // Binds host:port (port 0: the system picks one); an error carries the system's text.
    static quorral_utils::error::Result<std::shared_ptr<Listener>> bind(boost::asio::io_context& ioc,
                                                                        const std::string& host, std::uint16_t port,
                                                                        Dispatch dispatch,
                                                                        ListenerOptions options = {});
    ~Listener();

    std::uint16_t port() const;
    void start();
    // Closes the listening socket and every open connection at once, then waits until stopped.
    boost::asio::awaitable<void> stop();
    // Returns once the listener has stopped; the error when accepting failed for good.
    boost::asio::awaitable<quorral_utils::error::Status> wait();

    struct Impl;

private:
    explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// GET http://127.0.0.1:{port}{path}: status and body, or none on any failure or after `timeout`.
boost::asio::awaitable<std::optional<std::pair<unsigned, std::string>>> local_get(std::uint16_t port, std::string path,
                                                                                  std::chrono::milliseconds timeout);

}  // namespace vantelle_server::http
