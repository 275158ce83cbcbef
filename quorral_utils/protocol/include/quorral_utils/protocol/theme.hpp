// The theme's colour record as both programs hold it: fourteen colours as
// texts, kept exactly as received, in one key order. Each program supplies its
// default palette; the colour check is here once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorral_utils::protocol {

inline constexpr std::size_t THEME_COLOUR_COUNT = 14;

// The JSON keys in record order, and the display names the save check reports.
inline constexpr std::array<std::string_view, THEME_COLOUR_COUNT> THEME_KEYS{
    "background", "primary", "secondary", "success",   "error", "warning", "muted",
    "surface",    "accent",  "text",      "highlight", "dim",   "mantle",  "crust"};
inline constexpr std::array<std::string_view, THEME_COLOUR_COUNT> THEME_DISPLAY_NAMES{
    "Background", "Primary", "Secondary", "Success",   "Error", "Warning", "Muted",
    "Surface",    "Accent",  "Text",      "Highlight", "Dim",   "Mantle",  "Crust"};

// `Palette::colours` holds the fourteen default texts in record order.
template <class Palette>
struct ThemeColours {
    std::string background{Palette::colours[0]};
    std::string primary{Palette::colours[1]};
    std::string secondary{Palette::colours[2]};
    std::string success{Palette::colours[3]};
    std::string error{Palette::colours[4]};
    std::string warning{Palette::colours[5]};
    std::string muted{Palette::colours[6]};
    std::string surface{Palette::colours[7]};
    std::string accent{Palette::colours[8]};
    std::string text{Palette::colours[9]};
    std::string highlight{Palette::colours[10]};
    std::string dim{Palette::colours[11]};
    std::string mantle{Palette::colours[12]};
    std::string crust{Palette::colours[13]};

    using Member = std::string ThemeColours::*;
    // The members in record order (the order of THEME_KEYS).
    static constexpr std::array<Member, THEME_COLOUR_COUNT> members{
        &ThemeColours::background, &ThemeColours::primary, &ThemeColours::secondary, &ThemeColours::success,
        &ThemeColours::error,      &ThemeColours::warning, &ThemeColours::muted,     &ThemeColours::surface,
        &ThemeColours::accent,     &ThemeColours::text,    &ThemeColours::highlight, &ThemeColours::dim,
        &ThemeColours::mantle,     &ThemeColours::crust};

    static ThemeColours default_() { return ThemeColours{}; }
    // From fourteen texts in record order.
    static ThemeColours from(const std::array<std::string_view, THEME_COLOUR_COUNT>& texts) {
        ThemeColours t;
        for (std::size_t i = 0; i < THEME_COLOUR_COUNT; ++i) t.*members[i] = std::string(texts[i]);
        return t;
    }

    // Display names of the fields from `primary` to `crust` whose text is not
    // a valid colour, in record order; `background` is never tested.
    std::vector<std::string_view> invalid_fields() const;

    bool operator==(const ThemeColours&) const = default;
};

// The six bytes of a colour text once Unicode white space at either end and
// every leading '#' are removed; none when some other length is left.
std::optional<std::string_view> colour_digits(std::string_view text);

// A valid colour: colour_digits gives six hexadecimal digits.
bool is_valid_colour(std::string_view text);

// The colour as red, green and blue, each pair read as a base-16 byte where a
// '+' may stand before a single digit ("+f" is 15); none when any pair fails.
std::optional<std::array<std::uint8_t, 3>> read_colour(std::string_view text);

template <class Palette>
std::vector<std::string_view> ThemeColours<Palette>::invalid_fields() const {
    std::vector<std::string_view> out;
    for (std::size_t i = 1; i < THEME_COLOUR_COUNT; ++i)
        if (!is_valid_colour(this->*members[i])) out.push_back(THEME_DISPLAY_NAMES[i]);
    return out;
}

}  // namespace quorral_utils::protocol
