#include "app/websocket.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_data.hpp"
#include "http/ws_connection.hpp"
#include "http/ws_frame.hpp"
#include "async/notify.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"

namespace vantelle_server::websocket {

namespace asio = boost::asio;
using http::Response;
using http::WsConnection;
using http::WsIncoming;
constexpr const char* LOG = "vantelle_server::websocket";
constexpr auto PUSH_PERIOD = std::chrono::milliseconds(500);

std::optional<std::string_view> query_token(const http::Request& request) {
    if (!request.query) return std::nullopt;
    std::string_view rest = *request.query;
    while (true) {
        auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (piece.starts_with("token=")) return piece.substr(6);
        if (amp == std::string_view::npos) return std::nullopt;
        rest = rest.substr(amp + 1);
    }
}

namespace {

// Copies the snapshot under the read lock, then serialises and sends with no
// lock held, so a slow client never holds writers back.
asio::awaitable<void> ui_pusher(std::shared_ptr<WsConnection> ws, std::shared_ptr<state::SharedState> shared) {
    std::string text;  // reused from push to push
    while (true) {
        state::UiState ui = co_await state::snapshot(*shared);
        state::write_ui_state_envelope(text, ui, quorral_utils::time::now_seconds());
        if (!co_await ws->send_text(text)) co_return;
        if (!co_await ws->pause(PUSH_PERIOD)) co_return;
    }
}

std::optional<state::UserAction> parse_action(const std::string& text) {
    if (auto env = quorral_utils::json::from_str<WebSocketEnvelope>(text)) {
        auto action = state::read_user_action(env->payload.dump());
        if (action) return std::move(*action);
        QU_LOG_WARN(LOG, "Invalid user action in envelope payload: {}", action.error().message_or_placeholder());
        return std::nullopt;
    }
    auto action = state::read_user_action(text);
    if (action) return std::move(*action);
    QU_LOG_WARN(LOG, "Invalid user action: {}", action.error().message_or_placeholder());
    return std::nullopt;
}

// Applies the connection's actions one at a time, in order; sends nothing.
asio::awaitable<void> input_reader(std::shared_ptr<WsConnection> ws, std::shared_ptr<state::SharedState> shared,
                                   std::shared_ptr<Notify> nudge) {
    while (true) {
        WsIncoming in = co_await ws->read();
        if (in.kind == WsIncoming::Close || in.kind == WsIncoming::End) break;
        if (in.kind != WsIncoming::Text) continue;
        auto action = parse_action(in.text);
        if (!action) continue;
        co_await state::apply_user_action(*shared, std::move(*action));
        nudge->notify_one();
    }
    ws->close();
}

}  // namespace

asio::awaitable<http::Reply> ui_handler(http::Request& request, const AppData& app) {
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    app.connector_nudge->notify_one();
    co_return http::accept_upgrade(
        request, [shared = app.state](std::shared_ptr<WsConnection> ws) { return ui_pusher(std::move(ws), shared); });
}

asio::awaitable<http::Reply> input_handler(http::Request& request, const AppData& app) {
    {
        auto guard = co_await app.state->read();
        if (auto ok = validate_ws_token(request, guard->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
    }
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    co_return http::accept_upgrade(request,
                                   [shared = app.state, nudge = app.connector_nudge](std::shared_ptr<WsConnection> ws) {
                                       return input_reader(std::move(ws), shared, nudge);
                                   });
}

asio::awaitable<http::Reply> news_feed_handler(http::Request& request, const AppData& app) {
    {
        auto guard = co_await app.state->read();
        if (auto ok = validate_ws_token(request, guard->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
    }
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    co_return http::accept_upgrade(request, [](std::shared_ptr<WsConnection> ws) -> asio::awaitable<void> {
        ws->close();
        co_return;
    });
}

}  // namespace vantelle_server::websocket
