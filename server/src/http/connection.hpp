// One accepted TCP connection, shared by the listener (which closes it on
// stop) and whoever serves it. Transport files only.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantelle_server::http::detail {

struct Connection {
    Connection(boost::asio::ip::tcp::socket s, std::chrono::milliseconds write_limit)
        : socket(std::move(s)),
          deadline(socket.get_executor()),
          write_deadline(socket.get_executor()),
          write_timeout(write_limit) {}

    // Runs on the connection's strand.
    void close() {
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        deadline.cancel();
        write_deadline.cancel();
    }

    // Closes the connection unless the write that follows finishes in time: a
    // peer that stops reading must not hold its descriptor for ever.
    void arm_write_deadline(const std::shared_ptr<Connection>& self) {
        write_deadline.expires_after(write_timeout);
        write_deadline.async_wait([w = std::weak_ptr<Connection>(self)](boost::system::error_code ec) {
            if (ec) return;
            if (auto c = w.lock()) c->close();
        });
    }

    boost::asio::ip::tcp::socket socket;  // its executor is the connection's strand
    boost::asio::steady_timer deadline;   // the read deadline, and the WebSocket pusher's pause
    boost::asio::steady_timer write_deadline;
    std::chrono::milliseconds write_timeout;
};

}  // namespace vantelle_server::http::detail
