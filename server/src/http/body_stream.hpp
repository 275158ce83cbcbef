// A reply body produced while it is sent (the forwarder's backend answers):
// the listener writes it chunk by chunk and never holds it whole.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vantelle_server::http {

class BodyStream {
public:
    virtual ~BodyStream() = default;
    // The next piece; an empty text at the end; an error text when the source broke.
    virtual boost::asio::awaitable<std::expected<std::string, std::string>> next() = 0;
};

}  // namespace vantelle_server::http
