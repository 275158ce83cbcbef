// Backend answers handed straight to a local caller, and the login guard of
// request handlers.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "backend/backend.hpp"
#include "http/message.hpp"

namespace vantelle_server::backend {

// The backend's status (502 outside 100..999), "Content-Type: application/json"
// and its body unchanged ("{}" when unreadable); 502 {"error": text} when the
// request could not be made.
boost::asio::awaitable<http::Response> proxy_get(state::SharedState& shared, std::string path);
boost::asio::awaitable<http::Response> proxy_post_json(state::SharedState& shared, std::string path,
                                                       nlohmann::json body);

// Logs in when no master key is held; none when the handler may go on, else
// its 403 {"error": "not authenticated with backend: ..."}.
boost::asio::awaitable<std::optional<http::Response>> ensure_backend_connection(state::SharedState& shared);

}  // namespace vantelle_server::backend
