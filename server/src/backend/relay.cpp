/*
 * Turns backend replies into local JSON responses, and guards request handlers that need a backend
 * login.
 */
#include "backend/relay.hpp"

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "state/shared.hpp"

namespace vantelle_server::backend {

namespace asio = boost::asio;

namespace {
http::Reply relay(const BackendReply& reply) {
    if (!reply) return http::failure(502, reply.error());
    // A failed request becomes 502 with its error text. A status outside 100..999, such as 42,
    // also becomes 502, and an unreadable body is sent as "{}".
    unsigned status = reply->status >= 100 && reply->status <= 999 ? reply->status : 502;
    return http::Response::json_text(status, reply->body_error ? std::string("{}") : reply->body);
}
}  // namespace

asio::awaitable<http::Reply> proxy_get(const AppData& app, std::string path) {
    co_return relay(co_await backend_get(app, std::move(path)));
}

asio::awaitable<http::Reply> proxy_post_json(const AppData& app, std::string path, nlohmann::json body) {
    co_return relay(co_await backend_post(app, std::move(path), std::move(body)));
}

asio::awaitable<http::Outcome<void>> ensure_backend_connection(const AppData& app) {
    {
        auto st = co_await app.state->read();
        if (st->master_key) co_return http::Outcome<void>{};
    }
    auto login = co_await authenticate(app, backend_url());
    if (login) co_return http::Outcome<void>{};
    co_return http::failure(403, "not authenticated with backend: " + login.error().display());
}

}  // namespace vantelle_server::backend
