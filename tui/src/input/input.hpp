// Key and mouse handling as the event loop calls it.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/background.hpp"
#include "quorral_utils/tui/events.hpp"

namespace vantelle {

namespace input {
// True asks the loop to quit. May wait for REST replies, start tasks and send actions.
boost::asio::awaitable<bool> handle_input(app::App& app, quorral_utils::tui::KeyEvent key, ResultSender results,
                                          ActionSender actions);
// The sidebar lists the views in this order.
inline constexpr std::array<app::View, 9> kSidebarOrder{app::View::Dashboard, app::View::Models,   app::View::Feeds,
                                                        app::View::Domains,   app::View::Personas, app::View::Metrics,
                                                        app::View::ApiKeys,   app::View::Wallet,   app::View::Settings};
}  // namespace input

// Moves the scroll record of the last region under the pointer by one line.
void handle_mouse_scroll(app::App& app, quorral_utils::tui::MouseEventKind kind, std::uint16_t column,
                         std::uint16_t row);

}  // namespace vantelle
