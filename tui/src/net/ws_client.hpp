// A plain ws:// client connection; Beast stays inside ws_client.cpp.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"

namespace vantelle::ws {

struct Incoming {
    enum Kind { Text, Binary, Close, End, Error } kind = End;
    std::string data;  // the message, or the error text
};

class Connection {
public:
    // Opening handshake to a ws://host:port/path?query address; no extra headers.
    static boost::asio::awaitable<quorral_utils::error::Result<std::shared_ptr<Connection>>> connect(std::string url);
    ~Connection();

    // The next data message; pings are answered while reading.
    boost::asio::awaitable<Incoming> read();
    // One text message, written and flushed.
    boost::asio::awaitable<quorral_utils::error::Status> send_text(std::string text);
    // Closes the TCP connection without a closing handshake.
    void drop();

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantelle::ws
