// An HTTP/1.1 request whose answer body is read chunk by chunk as it arrives
// (streamed model answers). No Beast type appears here. One exchange per
// object, used from one strand; `abort` may be called from that strand at any
// time to end a pending step with an error.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/net/http.hpp"

namespace quorral_utils::http {

class StreamExchange {
public:
    virtual ~StreamExchange() = default;

    // Sends the request (method, url, headers, body of `req`; its time-out is
    // ignored: the caller keeps its own limits) and reads the answer's head.
    virtual boost::asio::awaitable<error::Status> send() = 0;
    unsigned status() const { return status_; }
    const std::string& reason() const { return reason_; }
    // The next piece of the body as it arrived (at most `max` bytes), or none at its end.
    virtual boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk(std::size_t max = 256 * 1024) = 0;
    virtual void abort() = 0;

protected:
    unsigned status_ = 0;
    std::string reason_;
};

// Fails only for a URL that is not http:// or https://.
Result<std::unique_ptr<StreamExchange>> make_stream_exchange(const boost::asio::any_io_executor& ex, Request req);

}  // namespace quorral_utils::http
