// Colour themes: the 14-colour record, the built-in palettes and theme files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"
#include "quorral_utils/protocol/theme.hpp"

namespace vantelle_server::state {

// The "ayu" palette, the default theme.
struct AyuPalette {
    static constexpr std::array<std::string_view, 14> colours{"#0f1419", "#ff8f40", "#bfbdb6", "#aad94c", "#f07178",
                                                              "#e6b450", "#565B66", "#6C7380", "#59c2ff", "#bfbdb6",
                                                              "#d2a6ff", "#5c6773", "#090e10", "#0D1017"};
};

// Values are free text, held exactly as received; only invalid_fields judges them.
using Theme = quorral_utils::protocol::ThemeColours<AyuPalette>;

QU_JSON_RECORD(Theme, field("background", &Theme::background), field("primary", &Theme::primary),
               field("secondary", &Theme::secondary), field("success", &Theme::success), field("error", &Theme::error),
               field("warning", &Theme::warning), field("muted", &Theme::muted), field("surface", &Theme::surface),
               field("accent", &Theme::accent), field("text", &Theme::text), field("highlight", &Theme::highlight),
               field("dim", &Theme::dim), field("mantle", &Theme::mantle), field("crust", &Theme::crust))

struct BuiltinTheme {
    std::string_view name;
    std::array<std::string_view, 14> colours;  // in field order

    Theme theme() const;
};

// "ayu", "catppuccin-mocha", "carbon", "catppuccin-latte", in that order.
const std::array<BuiltinTheme, 4>& builtin_themes();

// True for one colour text: blanks trimmed, any leading '#' removed, six hex digits.
using quorral_utils::protocol::is_valid_colour;

// Runtime directory + "/themes".
quorral_utils::error::Result<std::string> themes_dir();
// Refuses an empty name and names holding "..", '/', '\' or NUL.
quorral_utils::error::Status validate_theme_name(std::string_view name);
// Theme names (file names without ".json"), sorted; empty when the directory is missing.
quorral_utils::error::Result<std::vector<std::string>> list_theme_files();
quorral_utils::error::Result<Theme> load_theme_from_file(std::string_view name);
quorral_utils::error::Status save_theme_to_file(std::string_view name, const Theme& theme);
// Writes each built-in palette whose file is missing; failures are only logged.
void write_default_themes();

}  // namespace vantelle_server::state
