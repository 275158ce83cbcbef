/*
 * Runs the client's network requests as detached coroutines and turns their outcomes into messages
 * that the event loop applies to the model. Each function in tasks captures its inputs by value,
 * awaits one HTTP call and, except acknowledge_points which only logs, sends one BackgroundResult
 * through its ResultSender. handle_background_result runs on the loop's task and is where these
 * messages change App. The external sign-in flow carries the generation it was started with and
 * compares it with App::login_generation after each wait, so starting a newer flow makes older
 * polling loops return.
 */
#include "app/background.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle {

namespace asio = boost::asio;
using app::Notification;

namespace {

// Nothing waits for the coroutine; co_spawn calls the moved lambda to get the awaitable it runs.
template <class F>
void spawn(asio::any_io_executor ex, F f) {
    asio::co_spawn(ex, std::move(f), asio::detached);
}

// Requests a challenge, reports its link, polls the status every two seconds until it answers
// true, then completes the sign-in and reports the address and admin token. For example, a flow
// started as generation 3 returns silently at its next check once the counter reads 4. Any failed
// request ends the flow with one ExternalLoginFailed.
asio::awaitable<void> login_flow(std::uint64_t generation, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                 ResultSender results) {
    auto challenge = co_await http::try_webauth_challenge();
    if (!challenge) {
        results.send(bg::ExternalLoginFailed{challenge.error()});
        co_return;
    }
    // Checked after the challenge returns, so a link from a flow superseded while it waited is
    // never shown.
    if (counter->load() != generation) co_return;
    results.send(bg::ExternalLoginLink{challenge->nonce, challenge->url});
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // There is no round limit: the loop ends only on a true status, a failed request or a newer
    // generation.
    while (true) {
        timer.expires_after(std::chrono::seconds(2));
        co_await timer.async_wait(asio::use_awaitable);
        // Checked before polling, so a superseded flow makes no further status request for its
        // nonce.
        if (counter->load() != generation) co_return;
        auto status = co_await http::try_webauth_status(challenge->nonce);
        if (!status) {
            results.send(bg::ExternalLoginFailed{status.error()});
            co_return;
        }
        if (*status) break;
    }
    auto done = co_await http::try_webauth_complete(challenge->nonce);
    if (!done)
        results.send(bg::ExternalLoginFailed{done.error()});
    else
        results.send(bg::ExternalLoginDone{done->address, done->admin_token});
}

}  // namespace

// A success shows the hash through http::truncated_hash; an error is split by
// http::is_timeout_text so that a missing answer is not reported as a plain failure.
Notification send_notification(const std::expected<std::string, std::string>& outcome) {
    if (outcome) return Notification::success("Sent: " + http::truncated_hash(*outcome));
    // The server may have broadcast the transfer after our wait ended.
    if (http::is_timeout_text(outcome.error()))
        return Notification::error(
            "Send outcome unknown (no answer in time) — check the wallet history before retrying");
    return Notification::error("Send failed: " + outcome.error());
}

// Dispatches on the alternative at compile time; bg::UpdateRequested has no branch, so this
// function leaves the model unchanged for it.
void handle_background_result(app::App& app, BackgroundResult result, asio::any_io_executor ex) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, bg::WalletFormDone>) {
                app.add_notification(std::move(r.notification));
                app.wallet_view.submit_in_flight = false;
                // Send and refund both pass Overview here.
                app.wallet_view.panel = r.panel;
                app.unfocus_all_inputs();
                // Fetches the wallet list again with the current token after the form's request
                // finishes.
                http::fire_refresh_wallets(ex, app.admin_token);
            } else if constexpr (std::is_same_v<R, bg::WalletFormClosed>) {
                app.add_notification(std::move(r.notification));
                app.wallet_view.submit_in_flight = false;
                // A closed form always returns to Overview, whatever panel was open.
                app.wallet_view.panel = app::WalletPanel::Overview;
                app.unfocus_all_inputs();
            } else if constexpr (std::is_same_v<R, bg::Notice>) {
                app.add_notification(std::move(r.notification));
            } else if constexpr (std::is_same_v<R, bg::ExternalLoginLink>) {
                app.login_nonce = std::move(r.nonce);
                app.login_url = std::move(r.url);
                app.login_status = "Waiting for signature...";
                app.login_error.reset();
            } else if constexpr (std::is_same_v<R, bg::ExternalLoginDone>) {
                // Ends every screen before the main one and clears the typed passphrase, so the
                // main screen shows next.
                app.admin_token = std::move(r.admin_token);
                app.external_address = r.address;
                app.external_login_open = false;
                app.passphrase_gate = false;
                app.onboarding = false;
                app.login_menu_open = false;
                app.gate_error.reset();
                app.passphrase_input.clear();
                app.login_error.reset();
                app.add_notification(Notification::success("Signed in with external wallet"));
                QU_LOG_INFO("vantelle", "External wallet login complete: {}", r.address);
                http::fire_refresh_wallets(ex, app.admin_token);
            } else if constexpr (std::is_same_v<R, bg::ExternalLoginFailed>) {
                // The nonce and link are kept; only the status line and error change.
                app.login_error = std::move(r.error);
                app.login_status = "Sign-in unavailable";
            }
        },
        result);
}

namespace tasks {

// The outcome reaches no queue: a failure is only logged.
void acknowledge_points(asio::any_io_executor ex, Token token) {
    spawn(ex, [token = std::move(token)]() -> asio::awaitable<void> {
        auto r = co_await http::api_post_empty_ok(token, "/api/modal/points-earned/acknowledge", 5);
        if (!r) QU_LOG_WARN("vantelle::input", "Failed to acknowledge points modal: {}", r.error());
    });
}

// Captures by copy so the strings outlive the caller; the reply's tx_hash becomes the success
// value of the expected passed to send_notification.
void send(asio::any_io_executor ex, std::string to_address, std::string token_symbol, std::string amount, Token token,
          ResultSender results) {
    spawn(ex, [=]() -> asio::awaitable<void> {
        auto r = co_await http::try_send(token, to_address, token_symbol, amount);
        std::expected<std::string, std::string> outcome =
            r ? std::expected<std::string, std::string>(r->tx_hash) : std::unexpected(r.error());
        results.send(bg::WalletFormDone{send_notification(outcome), app::WalletPanel::Overview});
    });
}

// active is the current subscription: true posts to unsubscribe, false to subscribe, and the toast
// wording follows both active and the result.
void toggle_feeds(asio::any_io_executor ex, Token token, bool active, ResultSender results) {
    spawn(ex, [=]() -> asio::awaitable<void> {
        auto r = co_await http::api_post_empty_ok(
            token, active ? "/api/feeds/news/unsubscribe" : "/api/feeds/news/subscribe", 10);
        Notification n = r ? Notification::info(active ? "Unsubscribed from news feed" : "Subscribed to news feed")
                           : Notification::error(active ? "Failed to unsubscribe from news feed"
                                                        : "Failed to subscribe to news feed");
        results.send(bg::Notice{std::move(n)});
    });
}

// The toast starts as a plain failure and is replaced on success or timeout. A reply without a
// string tx_hash still counts as success, with the hash left empty.
void refund(asio::any_io_executor ex, std::string wallet_id, std::string token_symbol, std::string amount, Token token,
            ResultSender results) {
    spawn(ex, [=]() -> asio::awaitable<void> {
        nlohmann::json body = {{"amount", amount}, {"token", token_symbol}, {"wallet_id", wallet_id}};
        auto r = co_await http::api_post(token, "/api/wallet/refund", std::move(body), 90);
        Notification n = Notification::error("Failed to refund from agent wallet");
        if (r) {
            std::string hash;
            if (r->is_object() && r->contains("tx_hash") && (*r)["tx_hash"].is_string()) hash = (*r)["tx_hash"];
            n = Notification::success("Refund sent: " + http::truncated_hash(hash));
        } else if (http::is_timeout_text(r.error())) {
            n = Notification::error("Refund outcome unknown (no answer in time) — check the wallet history");
        }
        results.send(bg::WalletFormDone{std::move(n), app::WalletPanel::Overview});
    });
}

// A reply with credited false shows the server's message as info rather than success; a failed
// request shows a generic error. The form then closes.
void buy_credits(asio::any_io_executor ex, std::string token_symbol, std::string amount, std::string chain, Token token,
                 ResultSender results) {
    spawn(ex, [=]() -> asio::awaitable<void> {
        auto r = co_await http::try_purchase_credits(token, token_symbol, amount, chain);
        Notification n = Notification::error("Credit purchase failed — check your balance and network");
        if (r) n = r->credited ? Notification::success(r->message) : Notification::info(r->message);
        results.send(bg::WalletFormClosed{std::move(n)});
    });
}

}  // namespace tasks

namespace input {

// fetch_add returns the old value, so adding one gives the new generation: a counter at 2 becomes
// 3 and this flow carries 3, while a flow carrying 2 stops at its next check. Link fields and the
// gate scroll are reset before the new flow starts.
void start_external_login(app::App& app, asio::any_io_executor ex, ResultSender results) {
    std::uint64_t generation = app.login_generation->fetch_add(1) + 1;
    app.external_login_open = true;
    app.gate_scroll = app::Scroll{};
    app.login_nonce.clear();
    app.login_url.clear();
    app.login_status = "Requesting login link...";
    app.login_error.reset();
    app.login_menu_open = false;
    asio::co_spawn(ex, login_flow(generation, app.login_generation, std::move(results)), asio::detached);
}

}  // namespace input

}  // namespace vantelle
