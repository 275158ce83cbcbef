// One accepted TCP connection, shared by the listener (which closes it on
// stop) and whoever serves it. Transport files only.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantelle_server::http::detail {

struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

    // Runs on the connection's strand.
    void close() {
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        deadline.cancel();
    }

    boost::asio::ip::tcp::socket socket;  // its executor is the connection's strand
    boost::asio::steady_timer deadline;
};

}  // namespace vantelle_server::http::detail
