#include "backend/relay.hpp"

#include "state/shared.hpp"

namespace vantelle_server::backend {

namespace asio = boost::asio;

namespace {
http::Response relay(const BackendReply& reply) {
    if (!reply) return http::Response::error(502, reply.error());
    unsigned status = reply->status >= 100 && reply->status <= 999 ? reply->status : 502;
    return http::Response::json_text(status, reply->body_error ? std::string("{}") : reply->body);
}
}  // namespace

asio::awaitable<http::Response> proxy_get(state::SharedState& shared, std::string path) {
    co_return relay(co_await backend_get(shared, std::move(path)));
}

asio::awaitable<http::Response> proxy_post_json(state::SharedState& shared, std::string path, nlohmann::json body) {
    co_return relay(co_await backend_post(shared, std::move(path), std::move(body)));
}

asio::awaitable<std::optional<http::Response>> ensure_backend_connection(state::SharedState& shared) {
    {
        auto st = co_await shared.read();
        if (st->master_key) co_return std::nullopt;
    }
    auto login = co_await authenticate(shared, backend_url());
    if (login) co_return std::nullopt;
    co_return http::Response::error(403, "not authenticated with backend: " + login.error().display());
}

}  // namespace vantelle_server::backend
