// Each view's keys, as `handle_center_input` hands them on. Every handler
// gets the same arguments so the dispatch stays one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"
#include "app/background.hpp"
#include "quorral_utils/tui/events.hpp"

namespace vantelle::input {

using quorral_utils::tui::KeyEvent;

// The arrow keys over a grid of `count` cards, `columns` to a row and rows `pitch`
// apart: moves card `i` and keeps it in view; false when the key is no arrow.
bool move_in_grid(app::Scroll& scroll, std::size_t& i, std::size_t count, std::size_t columns, std::uint16_t pitch,
                  quorral_utils::tui::KeyCode code);

// Wallet view keys: the overview and its four pop-ups.
boost::asio::awaitable<void> handle_wallet_input(app::App& app, KeyEvent key, ResultSender& results,
                                                 ActionSender& actions);

// An id from the server that may stand as one segment of a request path: plain
// characters only, and not "." or "..".
bool plain_path_segment(std::string_view id);

// API keys view keys.
// The cards of a GET /api/keys reply; elements that do not read are skipped.
std::vector<app::ApiKeyEntry> parse_key_list(const nlohmann::json& reply);
boost::asio::awaitable<void> handle_keys_input(app::App& app, KeyEvent key, ResultSender& results,
                                               ActionSender& actions);

// Feeds view keys.
boost::asio::awaitable<void> handle_feeds_input(app::App& app, KeyEvent key, ResultSender& results,
                                                ActionSender& actions);
// The article detail's keys: Enter opens a web link and closes, Esc closes.
void handle_feeds_detail_modal(app::App& app, KeyEvent key);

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
// A gas-limit text: empty gives no limit; else a positive 64-bit decimal with an optional
// leading "+"; none when it is neither.
std::optional<std::optional<std::uint64_t>> parse_gas_limit(std::string_view text);

// Theme editor keys.
boost::asio::awaitable<void> handle_theme_input(app::App& app, KeyEvent key, ResultSender& results,
                                                ActionSender& actions);
// "#" and six hexadecimal digits, blanks around and any number of leading "#" allowed.
bool is_hex_colour(std::string_view text);
// GET /api/state, applied as a pushed snapshot would be: a theme saved or loaded shows
// at once rather than with the next push. A failure leaves the state to that push.
boost::asio::awaitable<void> refresh_server_state(app::App& app);
// GET /api/themes: the theme names, only those that name a file; none when the list cannot be read.
boost::asio::awaitable<std::optional<std::vector<std::string>>> try_load_theme(const std::optional<std::string>& token);

}  // namespace vantelle::input
