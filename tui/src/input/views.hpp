// Each view's keys, as `handle_center_input` hands them on. Every handler
// gets the same arguments so the dispatch stays one table.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/background.hpp"
#include "quorral_utils/tui/events.hpp"

namespace vantelle::input {

using quorral_utils::tui::KeyEvent;

// Wallet view keys: the overview and its four pop-ups.
boost::asio::awaitable<void> handle_wallet_input(app::App& app, KeyEvent key, ResultSender& results,
                                                 ActionSender& actions);

// API keys view keys.
boost::asio::awaitable<void> handle_keys_input(app::App& app, KeyEvent key, ResultSender& results,
                                               ActionSender& actions);

// Feeds view keys.
boost::asio::awaitable<void> handle_feeds_input(app::App& app, KeyEvent key, ResultSender& results,
                                                ActionSender& actions);

// Domains view keys.
boost::asio::awaitable<void> handle_domains_input(app::App& app, KeyEvent key, ResultSender& results,
                                                  ActionSender& actions);

// Keys of the metrics, personas and models views.
boost::asio::awaitable<void> handle_metrics_input(app::App& app, KeyEvent key, ResultSender& results,
                                                  ActionSender& actions);
boost::asio::awaitable<void> handle_personas_input(app::App& app, KeyEvent key, ResultSender& results,
                                                   ActionSender& actions);
boost::asio::awaitable<void> handle_models_input(app::App& app, KeyEvent key, ResultSender& results,
                                                 ActionSender& actions);

// Settings view keys.
boost::asio::awaitable<void> handle_settings_input(app::App& app, KeyEvent key, ResultSender& results,
                                                   ActionSender& actions);

// Theme editor keys.
boost::asio::awaitable<void> handle_theme_input(app::App& app, KeyEvent key, ResultSender& results,
                                                ActionSender& actions);

}  // namespace vantelle::input
