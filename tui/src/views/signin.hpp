// The full-screen sign-in screens and the small drawing helpers the pop-ups share.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"

namespace vantelle::layout {

namespace tui = quorral_utils::tui;

void render_banner(tui::Buffer& buf, tui::Color letters, tui::Color hatch, tui::Rect area);
void render_button(tui::Buffer& buf, tui::Rect area, std::string_view label, tui::Color color);
tui::Rect onboarding_centered(tui::Rect area, std::uint16_t height);
void render_step_indicator(tui::Buffer& buf, tui::Color color, tui::Rect area, std::uint16_t current,
                           std::uint16_t total);
// The seed words, four to a line, numbered from 1.
std::vector<std::string> seed_lines(std::string_view phrase);

void render_replace_warning(tui::Frame& frame, app::App& app);
void render_onboarding(tui::Frame& frame, app::App& app);
void render_passphrase_screen(tui::Frame& frame, app::App& app);
void render_external_login(tui::Frame& frame, app::App& app);

}  // namespace vantelle::layout
