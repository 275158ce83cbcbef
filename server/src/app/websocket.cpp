/*
 * Serves the WebSocket listener's three endpoints. Each handler first checks the request:
 * /ws/input and /ws/feeds/news check the query token against the admin tokens under the state read
 * lock, and every endpoint checks the upgrade headers. Each then hands the accepted connection to
 * a coroutine. ui_pusher sends a snapshot envelope every half second until a send or pause fails.
 * input_reader turns text frames into actions and applies them, nudging the connector after each
 * one.
 */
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
#include "wallet/routes.hpp"

namespace vantelle_server::websocket {

namespace asio = boost::asio;
using http::Response;
using http::WsConnection;
using http::WsIncoming;
constexpr const char* LOG = "vantelle_server::websocket";
// The wait after each push, not the whole cycle, so a slow send lengthens the gap between
// snapshots.
constexpr auto PUSH_PERIOD = std::chrono::milliseconds(500);

// Splits the raw query at '&' and takes the first piece that starts with "token="; for
// "a=1&token=xy&token=z" it yields "xy". A piece "token=" yields an empty view rather than none,
// and with no query at all the result is none. The view points into request.query, so it must not
// outlive the request.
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
// The envelope as /ws/input reads it: the payload is read as an action in
// place, by the strict reader, not through a lenient intermediate value.
struct ActionEnvelope {
    std::string type;
    std::uint64_t timestamp = 0;
    state::UserAction payload;
};
QU_JSON_RECORD(ActionEnvelope, field("type", &ActionEnvelope::type), field("timestamp", &ActionEnvelope::timestamp),
               field("payload", &ActionEnvelope::payload))
}  // namespace

// Tries the envelope first, then a bare action. Only when both fail is a warning logged. If the
// text still parses as a generic envelope, the payload was at fault and that error is logged;
// otherwise the bare-action error is logged.
std::optional<state::UserAction> parse_input(const std::string& text) {
    auto env = quorral_utils::json::from_str<ActionEnvelope>(text);
    if (env) return std::move(env->payload);
    auto action = state::read_user_action(text);
    if (action) return std::move(*action);
    if (quorral_utils::json::from_str<WebSocketEnvelope>(text))
        QU_LOG_WARN(LOG, "Invalid user action in envelope payload: {}", env.error().message_or_placeholder());
    else
        QU_LOG_WARN(LOG, "Invalid user action: {}", action.error().message_or_placeholder());
    return std::nullopt;
}

namespace {

// Copies the snapshot under the read lock, then serialises and sends with no
// lock held, so a slow client never holds writers back.
asio::awaitable<void> ui_pusher(std::shared_ptr<WsConnection> ws, std::shared_ptr<state::SharedState> shared) {
    std::string text;  // reused from push to push
    while (true) {
        // A fresh copy each round, so every push shows the state as of that moment, stamped with
        // the current time in seconds.
        state::UiState ui = co_await state::snapshot(*shared);
        state::write_ui_state_envelope(text, ui, quorral_utils::time::now_seconds());
        // A failed send or pause means the connection is gone; returning ends the loop.
        if (!co_await ws->send_text(text)) co_return;
        if (!co_await ws->pause(PUSH_PERIOD)) co_return;
    }
}

// Applies the connection's actions one at a time, in order; sends nothing.
// `app` is a copy: the connection may outlive the route table's own.
asio::awaitable<void> input_reader(std::shared_ptr<WsConnection> ws, AppData app) {
    while (true) {
        WsIncoming in = co_await ws->read();
        // Close and End stop the loop. Binary and other frames are skipped, as are texts that are
        // not actions.
        if (in.kind == WsIncoming::Close || in.kind == WsIncoming::End) break;
        if (in.kind != WsIncoming::Text) continue;
        auto action = parse_input(in.text);
        if (!action) continue;
        // Unlock goes through the wallet code, which takes the passphrase by move, instead of the
        // generic state update.
        if (auto* unlock = std::get_if<state::action::Unlock>(&action->value))
            co_await wallet::unlock_from_action(app, std::move(unlock->passphrase));
        else
            co_await state::apply_user_action(*app.state, std::move(*action));
        // Every handled action, unlock included, wakes the connector, so a burst of actions while
        // it is busy can fold into a single wake-up.
        app.connector_nudge->notify_one();
    }
    ws->close();
}

}  // namespace

asio::awaitable<http::Reply> ui_handler(http::Request& request, const AppData& app) {
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    // Opening a UI stream also wakes the connector, before the upgrade is accepted; this endpoint
    // needs no token.
    app.connector_nudge->notify_one();
    co_return http::accept_upgrade(
        request, [shared = app.state](std::shared_ptr<WsConnection> ws) { return ui_pusher(std::move(ws), shared); });
}

asio::awaitable<http::Reply> input_handler(http::Request& request, const AppData& app) {
    {
        // The guard's scope closes before the upgrade check, so the read lock is not held while
        // the reply is built.
        auto guard = co_await app.state->read();
        if (auto ok = validate_ws_token(request, guard->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
    }
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    // The capture copies AppData, so each reader owns its own copy of the shared pointers.
    co_return http::accept_upgrade(
        request, [app_copy = app](std::shared_ptr<WsConnection> ws) { return input_reader(std::move(ws), app_copy); });
}

asio::awaitable<http::Reply> news_feed_handler(http::Request& request, const AppData& app) {
    {
        auto guard = co_await app.state->read();
        if (auto ok = validate_ws_token(request, guard->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
    }
    if (auto ok = http::check_upgrade(request); !ok) co_return http::failure(std::move(ok.error()));
    // The connection is accepted and closed at once; the endpoint only confirms the token and the
    // upgrade.
    co_return http::accept_upgrade(request, [](std::shared_ptr<WsConnection> ws) -> asio::awaitable<void> {
        ws->close();
        co_return;
    });
}

}  // namespace vantelle_server::websocket
