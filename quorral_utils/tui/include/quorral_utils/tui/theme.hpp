// Named colours: the theme's text form carried in the settings and its resolved colours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui::theme {

std::string default_background();
std::string default_primary();
std::string default_secondary();
std::string default_success();
std::string default_error();
std::string default_warning();
std::string default_muted();
std::string default_surface();
std::string default_accent();
std::string default_text();
std::string default_highlight();
std::string default_dim();
std::string default_mantle();
std::string default_crust();

// Fourteen colours as "#rrggbb" texts, kept exactly as received.
struct ThemeConfig {
    std::string background = default_background();
    std::string primary = default_primary();
    std::string secondary = default_secondary();
    std::string success = default_success();
    std::string error = default_error();
    std::string warning = default_warning();
    std::string muted = default_muted();
    std::string surface = default_surface();
    std::string accent = default_accent();
    std::string text = default_text();
    std::string highlight = default_highlight();
    std::string dim = default_dim();
    std::string mantle = default_mantle();
    std::string crust = default_crust();

    static ThemeConfig default_() { return ThemeConfig{}; }
    bool operator==(const ThemeConfig&) const = default;
};

// The colour of "#rrggbb" (blanks around it and any number of leading "#" ignored), else `fallback`.
Color parse_hex_color(std::string_view text, Color fallback);

struct Theme {
    Color primary;
    Color secondary;
    Color success;
    Color error;
    Color warning;
    Color muted;
    Color surface;
    Color accent;
    Color text;
    Color highlight;
    Color dim;
    Color mantle;
    Color crust;
    // Absent: the terminal's own background shows and widgets skip their fill.
    std::optional<Color> background;

    static Theme from_config(const ThemeConfig& config);
    static Theme default_() { return from_config(ThemeConfig{}); }
    bool operator==(const Theme&) const = default;
};

}  // namespace quorral_utils::tui::theme

// JSON form: an object with the fourteen keys (each optional, unknown keys ignored, a
// repeated key takes its last value) or an array of up to fourteen strings in key order.
template <>
struct quorral_utils::json::Codec<quorral_utils::tui::theme::ThemeConfig> {
    static void read(Reader& r, quorral_utils::tui::theme::ThemeConfig& out);
    static nlohmann::ordered_json write(const quorral_utils::tui::theme::ThemeConfig& v);
};
