// Named colours: the theme's text form carried in the settings and its resolved colours.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/protocol/theme.hpp"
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

// The "catppuccin-mocha" palette, the client's default.
struct MochaPalette {
    static constexpr std::array<std::string_view, 14> colours{"#1e1e2e", "#cba6f7", "#cdd6f4", "#a6e3a1", "#f38ba8",
                                                              "#f9e2af", "#7f849c", "#45475a", "#74c7ec", "#bac2de",
                                                              "#fab387", "#585b70", "#181825", "#11111b"};
};

// Fourteen colours as "#rrggbb" texts, kept exactly as received: the record the
// server's snapshot carries (quorral_utils/protocol/theme.hpp).
using ThemeConfig = quorral_utils::protocol::ThemeColours<MochaPalette>;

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
