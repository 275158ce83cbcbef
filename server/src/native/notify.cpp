/*
 * Validates a notification request and hands it to notify-send through a detached spawn, answering
 * the client without waiting for the program to finish.
 */
#include "native/notify.hpp"

#include <nlohmann/json.hpp>

#include "http/body.hpp"
#include "native/spawn.hpp"
#include "native/text.hpp"
#include "quorral_utils/core/text.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle_server::native::notify {

boost::asio::awaitable<http::Reply> handle(http::Request& request, const AppData&) {
    // A body that does not parse as a NotifyRequest is answered with the parser's own error.
    auto body = http::json_body<NotifyRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    std::string_view title = quorral_utils::text::trim_white_space(body->title);
    std::string_view text = quorral_utils::text::trim_white_space(body->body);
    // The title must be non-empty after trimming while the body may be empty; limits count
    // characters, not bytes, so 64 two-byte characters (128 bytes) still pass.
    if (title.empty() || char_count(title) > MAX_TITLE_CHARS || char_count(text) > MAX_BODY_CHARS)
        co_return http::failure(400, "invalid payload");
    // The reply is 200 even when notify-send cannot be started, since that failure is only logged.
    linux_desktop::notify(title, text);
    co_return http::Response::json(200, nlohmann::json{{"status", "ok"}});
}

}  // namespace vantelle_server::native::notify

namespace vantelle_server::native::linux_desktop {

void notify(std::string_view title, std::string_view body) {
    // "--" ends the options, so a title beginning with "-" is shown, not parsed.
    auto started = spawn_detached({"notify-send", "-a", "Vantelle", "--", std::string(title), std::string(body)});
    if (!started)
        QU_LOG_WARN("vantelle_server::native", "notify-send failed (is libnotify installed?): {}", started.error());
}

}  // namespace vantelle_server::native::linux_desktop
