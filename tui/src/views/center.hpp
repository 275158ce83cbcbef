// The center panel's views; `layout::render` picks one by `App::view`.
#pragma once

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

// Dashboard: wallet, usage, domains and feeds sections.
namespace vantelle::views::dashboard {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
// Token counts as "999", "1.0K", "1.0M".
std::string format_token_count(std::uint64_t n);
}  // namespace vantelle::views::dashboard

// Wallet view: net worth, wallets, history and the four pop-ups.
namespace vantelle::views::wallet {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
// The framed summary under the header; `main_usdt` sums the USDT of every main wallet.
void render_main_wallet_panel(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area,
                              double main_usdt);
}  // namespace vantelle::views::wallet

// Models view: category tabs and the model cards.
namespace vantelle::views::inference {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
void render_card_content(quorral_utils::tui::Buffer& buf, const app::App& app, quorral_utils::tui::Rect area,
                         const app::ModelInfo& model);
// Whether the model is listed under the category tab (0 Chat .. 4 Image).
bool in_category(const app::ModelInfo& model, std::uint8_t category);
}  // namespace vantelle::views::inference

// API keys view: key cards and the generate, delete and new-key pop-ups.
namespace vantelle::views::keys {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
void render_key_content(quorral_utils::tui::Buffer& buf, const app::App& app, quorral_utils::tui::Rect area,
                        const app::ApiKeyEntry& key);
void render_modals(quorral_utils::tui::Frame& frame, app::App& app);
}  // namespace vantelle::views::keys

// Feeds view: categories, articles and the article detail.
namespace vantelle::views::feeds {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
}  // namespace vantelle::views::feeds

// Domains view: domain cards and their pop-ups.
namespace vantelle::views::domains {
// The platform's own domain, under which subdomains are reserved.
inline constexpr std::string_view kPlatformDomain = "vantelle.ai";
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
void render_card_content(quorral_utils::tui::Buffer& buf, const app::App& app, quorral_utils::tui::Rect area,
                         const app::UiDomainEntry& domain);
void render_modals(quorral_utils::tui::Frame& frame, app::App& app);
}  // namespace vantelle::views::domains

// Personas view: persona cards.
namespace vantelle::views::personas {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
// The six text lines of one card, one column inside `area`.
void render_card_content(quorral_utils::tui::Buffer& buf, const app::App& app, quorral_utils::tui::Rect area,
                         const app::PersonaEntry& persona);
}  // namespace vantelle::views::personas

// Metrics view: cards and charts of the usage history.
namespace vantelle::views::metrics {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
}  // namespace vantelle::views::metrics

// Settings view: network, RPC, gas limits, seed and log-out rows.
namespace vantelle::views::settings {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
}  // namespace vantelle::views::settings

// Theme editor: the colour fields with load and save.
namespace vantelle::views::theme {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
}  // namespace vantelle::views::theme

// The right column: the Wallet, Feeds and Domains pages.
namespace vantelle::quick_panel {
void render(quorral_utils::tui::Frame& frame, app::App& app, quorral_utils::tui::Rect area);
}  // namespace vantelle::quick_panel
