// POST /api/native/notify: a desktop notification through notify-send.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::native::notify {

struct NotifyRequest {
    std::string title;
    std::string body;
};
QU_JSON_RECORD(NotifyRequest, field("title", &NotifyRequest::title), field("body", &NotifyRequest::body))

inline constexpr std::size_t MAX_TITLE_CHARS = 64;
inline constexpr std::size_t MAX_BODY_CHARS = 256;

boost::asio::awaitable<http::Reply> handle(http::Request& request, const AppData& app);

}  // namespace vantelle_server::native::notify

namespace vantelle_server::native::linux_desktop {

// Starts notify-send without waiting for it; a failure to start is only logged.
void notify(std::string_view title, std::string_view body);

}  // namespace vantelle_server::native::linux_desktop
