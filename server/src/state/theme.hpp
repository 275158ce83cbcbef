// Colour themes: the 14-colour record, the built-in palettes and theme files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server::state {

// Values are free text, held exactly as received; only invalid_fields judges them.
// The default is the "ayu" palette.
struct Theme {
    std::string background = "#0f1419";
    std::string primary = "#ff8f40";
    std::string secondary = "#bfbdb6";
    std::string success = "#aad94c";
    std::string error = "#f07178";
    std::string warning = "#e6b450";
    std::string muted = "#565B66";
    std::string surface = "#6C7380";
    std::string accent = "#59c2ff";
    std::string text = "#bfbdb6";
    std::string highlight = "#d2a6ff";
    std::string dim = "#5c6773";
    std::string mantle = "#090e10";
    std::string crust = "#0D1017";

    // Display names ("Primary", ...) of the fields that are not a colour, in
    // field order; `background` is never tested.
    std::vector<std::string_view> invalid_fields() const;

    bool operator==(const Theme&) const = default;
};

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
bool is_valid_colour(std::string_view value);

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
