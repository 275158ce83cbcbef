// The two WebSocket links to the server: snapshots in from /ws/ui, user
// actions out to /ws/input.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/channels.hpp"
#include "app/user_action.hpp"
#include "quorral_utils/core/error.hpp"
#include "records/ui_state.hpp"

namespace vantelle {

using SnapshotSender = app::Channel<app::UiState>::Sender;

// A "ui_state" message decoded whole, or none (the message is dropped).
std::optional<app::UiState> decode_ui_message(std::string_view text);

// One connection to /ws/ui, from handshake to its end.
boost::asio::awaitable<quorral_utils::error::Status> connect_websocket(const SnapshotSender& snapshots);
// Holds /ws/ui open for the life of the client, `pause` between connections.
boost::asio::awaitable<void> websocket_state_receiver(SnapshotSender snapshots,
                                                      std::chrono::milliseconds pause = std::chrono::seconds(2));

namespace ws_input {

struct Timing {
    std::chrono::milliseconds first_backoff{1000};
    std::chrono::milliseconds max_backoff{30000};
};

// Sends the queued actions while a token is held. `wake` is the notifier the
// action channel and the token cell were made with. Must run on a strand.
boost::asio::awaitable<void> run(app::Channel<app::UserAction>::Receiver actions, app::TokenCell::Reader token,
                                 std::shared_ptr<app::Notifier> wake, Timing timing = {});

}  // namespace ws_input
}  // namespace vantelle
