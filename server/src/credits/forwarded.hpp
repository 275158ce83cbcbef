// Routes that hand one request to the same path on the backend and its answer
// back: API keys, chat models, metrics, news feeds, personas, and the credit
// balance and history.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}
namespace quorral_utils::http {
enum class Method;
}

namespace vantelle_server::forwarding {
// A `{id}` path segment as one backend path segment: percent-decoded once, then
// encoded again so a "/", "?" or "#" cannot change the backend path; none for
// the dot steps "." and "..", which no encoding keeps in place.
std::optional<std::string> id_segment(std::string_view raw);
// The body text of a relayed answer in UTF-8: decoded by the declared charset
// (UTF-8 when none), malformed sequences replaced by U+FFFD.
std::string body_as_utf8(std::string_view bytes, std::optional<std::string_view> content_type);
}  // namespace vantelle_server::forwarding

namespace vantelle_server::keys {
// The backend's answer relayed (status, body as JSON text), or the 403/502
// reply when no master key is held or the request could not be made. `path`
// begins with "/"; `body`, when given, goes as compact JSON.
boost::asio::awaitable<http::Reply> master_key_request(const AppData& app, quorral_utils::http::Method method,
                                                       std::string path, const nlohmann::json* body);

boost::asio::awaitable<http::Reply> generate(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> list(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> revoke(http::Request& request, const AppData& app);
}  // namespace vantelle_server::keys

namespace vantelle_server::models {
boost::asio::awaitable<http::Reply> list_chat_models(http::Request& request, const AppData& app);
}

namespace vantelle_server::metrics {
boost::asio::awaitable<http::Reply> proxy_summary(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> proxy_history(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> proxy_keys(http::Request& request, const AppData& app);
}  // namespace vantelle_server::metrics

namespace vantelle_server::feeds {
boost::asio::awaitable<http::Reply> news_list(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_categories(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_status(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_get(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_subscribe(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> news_unsubscribe(http::Request& request, const AppData& app);
}  // namespace vantelle_server::feeds

namespace vantelle_server::personas {
boost::asio::awaitable<http::Reply> list(http::Request& request, const AppData& app);
}

namespace vantelle_server::credits {
boost::asio::awaitable<http::Reply> balance(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> history(http::Request& request, const AppData& app);
}  // namespace vantelle_server::credits
