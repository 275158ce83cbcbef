// Requests that run on their own task and report back with one message.
#pragma once

#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "app/app.hpp"
#include "app/channels.hpp"
#include "app/user_action.hpp"

namespace vantelle {

namespace bg {
struct WalletFormDone {
    app::Notification notification;
    app::WalletPanel panel = app::WalletPanel::Overview;
};
struct WalletFormClosed {
    app::Notification notification;
};
struct Notice {
    app::Notification notification;
};
struct UpdateRequested {};
struct ExternalLoginLink {
    std::string nonce;
    std::string url;
};
struct ExternalLoginDone {
    std::string address;
    std::string admin_token;
};
struct ExternalLoginFailed {
    std::string error;
};
}  // namespace bg

using BackgroundResult = std::variant<bg::WalletFormDone, bg::WalletFormClosed, bg::Notice, bg::UpdateRequested,
                                      bg::ExternalLoginLink, bg::ExternalLoginDone, bg::ExternalLoginFailed>;
using ResultSender = app::Channel<BackgroundResult>::Sender;
using ResultReceiver = app::Channel<BackgroundResult>::Receiver;
using ActionSender = app::Channel<app::UserAction>::Sender;
using ActionReceiver = app::Channel<app::UserAction>::Receiver;
using Token = std::optional<std::string>;

// Applies one message to the model; `ex` runs the wallet refresh it may start.
void handle_background_result(app::App& app, BackgroundResult result, boost::asio::any_io_executor ex);

namespace tasks {
void acknowledge_points(boost::asio::any_io_executor ex, Token token);
void send(boost::asio::any_io_executor ex, std::string to_address, std::string token_symbol, std::string amount,
          Token token, ResultSender results);
void toggle_feeds(boost::asio::any_io_executor ex, Token token, bool active, ResultSender results);
void refund(boost::asio::any_io_executor ex, std::string wallet_id, std::string token_symbol, std::string amount,
            Token token, ResultSender results);
void buy_credits(boost::asio::any_io_executor ex, std::string token_symbol, std::string amount, std::string chain,
                 Token token, ResultSender results);
}  // namespace tasks

namespace input {
// Opens the external sign-in screen and starts a new flow; older flows give up.
void start_external_login(app::App& app, boost::asio::any_io_executor ex, ResultSender results);
}  // namespace input

// The toast of a finished send (an outcome that is not known says so).
app::Notification send_notification(const std::expected<std::string, std::string>& outcome);

}  // namespace vantelle
