// Backend answers handed straight to a local caller, and the login guard of
// request handlers.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::backend {

// The backend's status (502 outside 100..999), "Content-Type: application/json"
// and its body unchanged ("{}" when unreadable); 502 {"error": text} when the
// request could not be made.
boost::asio::awaitable<http::Reply> proxy_get(const AppData& app, std::string path);
boost::asio::awaitable<http::Reply> proxy_post_json(const AppData& app, std::string path, nlohmann::json body);

// Logs in when no master key is held; success when the handler may go on, else
// 403 {"error": "not authenticated with backend: ..."}.
boost::asio::awaitable<http::Outcome<void>> ensure_backend_connection(const AppData& app);

}  // namespace vantelle_server::backend
