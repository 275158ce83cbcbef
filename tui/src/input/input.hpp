// Key and mouse handling as the event loop calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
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

boost::asio::awaitable<void> handle_sidebar_input(app::App& app, quorral_utils::tui::KeyEvent key);
void handle_quick_panel_input(app::App& app, quorral_utils::tui::KeyEvent key);
boost::asio::awaitable<void> handle_center_input(app::App& app, quorral_utils::tui::KeyEvent key, ResultSender& results,
                                                 ActionSender& actions);

// Sign-in and onboarding.
std::optional<std::string> validate_new_passphrase(std::string_view text);
void finish_onboarding(app::App& app);
// Fresh, wiped import fields, focus on the phrase.
void open_seed_import(app::App& app);
void open_seed_import_from_login(app::App& app);

// Modals and screens above the main frame.
boost::asio::awaitable<void> seed_import_key(app::App& app, quorral_utils::tui::KeyEvent key);
boost::asio::awaitable<void> seed_export_key(app::App& app, quorral_utils::tui::KeyEvent key);
boost::asio::awaitable<void> theme_picker_key(app::App& app, quorral_utils::tui::KeyEvent key);
void notice_key(app::App& app, quorral_utils::tui::KeyEvent key, ResultSender& results,
                boost::asio::any_io_executor ex);
void seed_modal_key(app::App& app, quorral_utils::tui::KeyEvent key);
boost::asio::awaitable<void> external_login_key(app::App& app, quorral_utils::tui::KeyEvent key);

// Text-field editing on the field the form row points at.
void insert_char_in_focused(app::App& app, char32_t c);
void delete_char_in_focused(app::App& app);
void move_cursor_left(app::App& app);
void move_cursor_right(app::App& app);

// GET /api/models into the models view, once per run.
boost::asio::awaitable<void> load_chat_models(app::App& app);
// What a view loads when the sidebar opens it.
boost::asio::awaitable<void> load_view_entry(app::App& app);
}  // namespace input

// Moves the scroll record of the last region under the pointer by one line.
void handle_mouse_scroll(app::App& app, quorral_utils::tui::MouseEventKind kind, std::uint16_t column,
                         std::uint16_t row);

}  // namespace vantelle
