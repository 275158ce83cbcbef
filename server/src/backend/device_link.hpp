// Approving another device's sign-in: the main wallet signs the nonce of the
// login link the user pasted, and the backend lets that device in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::web_auth {

struct ApproveDeviceLinkRequest {
    std::string url;
};
QU_JSON_RECORD(ApproveDeviceLinkRequest, field("url", &ApproveDeviceLinkRequest::url))

// The nonce at the end of a login link's path (before "?" or "#"), optionally
// followed by "/web" or "/wallet"; the bare nonce is accepted too.
std::optional<std::string> extract_webauth_nonce(std::string_view link);

// POST /api/native/sessions/approve-link (admin token required)
boost::asio::awaitable<http::Reply> approve_device_link(http::Request& request, const AppData& app);

}  // namespace vantelle_server::web_auth
