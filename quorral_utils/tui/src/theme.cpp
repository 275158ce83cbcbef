/*
 * Supplies default theme colours as strings, turns a ThemeConfig of colour strings into a Theme of
 * terminal colours, and reads and writes ThemeConfig as JSON. kKeys pairs each protocol key name
 * with a pointer to the matching ThemeConfig string member by index, and the JSON object form, the
 * array form and the writer all go through it. The order of THEME_KEYS and ThemeConfig::members
 * therefore has to agree entry by entry. from_config parses each string as a hex colour and falls
 * back to a fixed basic colour when parsing fails.
 */
#include "quorral_utils/tui/theme.hpp"

#include <array>
#include <cstdint>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::tui::theme {

// Each default is picked from MochaPalette::colours by fixed index, so reordering the palette
// changes which colour each function returns.
std::string default_background() { return std::string(MochaPalette::colours[0]); }
std::string default_primary() { return std::string(MochaPalette::colours[1]); }
std::string default_secondary() { return std::string(MochaPalette::colours[2]); }
std::string default_success() { return std::string(MochaPalette::colours[3]); }
std::string default_error() { return std::string(MochaPalette::colours[4]); }
std::string default_warning() { return std::string(MochaPalette::colours[5]); }
std::string default_muted() { return std::string(MochaPalette::colours[6]); }
std::string default_surface() { return std::string(MochaPalette::colours[7]); }
std::string default_accent() { return std::string(MochaPalette::colours[8]); }
std::string default_text() { return std::string(MochaPalette::colours[9]); }
std::string default_highlight() { return std::string(MochaPalette::colours[10]); }
std::string default_dim() { return std::string(MochaPalette::colours[11]); }
std::string default_mantle() { return std::string(MochaPalette::colours[12]); }
std::string default_crust() { return std::string(MochaPalette::colours[13]); }

namespace {

// The order of the text form (and of array elements).
struct Key {
    std::string_view name;
    std::string ThemeConfig::*member;
};
// Built at compile time. Both THEME_KEYS and ThemeConfig::members need at least 14 entries, and
// entry i of each must describe the same field.
constexpr std::array<Key, 14> kKeys = [] {
    std::array<Key, 14> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = {quorral_utils::protocol::THEME_KEYS[i], ThemeConfig::members[i]};
    return keys;
}();

}  // namespace

// Any text that read_colour rejects yields the fallback, so a bad colour string is never reported
// as an error.
Color parse_hex_color(std::string_view text, Color fallback) {
    auto rgb = quorral_utils::protocol::read_colour(text);
    if (!rgb) return fallback;
    return Color::rgb((*rgb)[0], (*rgb)[1], (*rgb)[2]);
}

Theme Theme::from_config(const ThemeConfig& c) {
    Theme t;
    // Background is the only optional colour. Blank or white-space-only text gives no background,
    // while non-blank text that fails to parse gives Black.
    t.background = quorral_utils::text::trim_white_space(c.background).empty()
                       ? std::nullopt
                       : std::optional<Color>(parse_hex_color(c.background, Color::Black));
    t.primary = parse_hex_color(c.primary, Color::Cyan);
    t.secondary = parse_hex_color(c.secondary, Color::White);
    t.success = parse_hex_color(c.success, Color::Green);
    t.error = parse_hex_color(c.error, Color::Red);
    t.warning = parse_hex_color(c.warning, Color::Yellow);
    t.muted = parse_hex_color(c.muted, Color::Gray);
    t.surface = parse_hex_color(c.surface, Color::DarkGray);
    t.accent = parse_hex_color(c.accent, Color::Blue);
    t.text = parse_hex_color(c.text, Color::White);
    t.highlight = parse_hex_color(c.highlight, Color::Yellow);
    t.dim = parse_hex_color(c.dim, Color::DarkGray);
    t.mantle = parse_hex_color(c.mantle, Color::Black);
    t.crust = parse_hex_color(c.crust, Color::Black);
    return t;
}

}  // namespace quorral_utils::tui::theme

namespace quorral_utils::json {

using quorral_utils::tui::theme::kKeys;
using quorral_utils::tui::theme::ThemeConfig;

namespace {
// Names a JSON value's type for error messages, with the value for scalars. Strings are dumped, so
// they keep their quotes: the string abc reads as string "abc".
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}
}  // namespace

void Codec<ThemeConfig>::read(Reader& r, ThemeConfig& out) {
    // Read as a generic value first: a repeated key then counts with its last value.
    nlohmann::json v = r.read_any();
    // Resetting first means fields absent from the input hold ThemeConfig{}'s values, not whatever
    // out held before.
    out = ThemeConfig{};
    auto take = [&](const nlohmann::json& e, std::string ThemeConfig::*member) {
        // A value that is not a string is reported through r.fail, naming what was found.
        if (!e.is_string()) r.fail("invalid type: " + describe(e) + ", expected a string");
        out.*member = e.get<std::string>();
    };
    if (v.is_object()) {
        // Object form: keys are looked up by name, unknown keys are ignored, and for a repeated
        // key the parsed value holds its last occurrence.
        for (const auto& key : kKeys)
            if (auto it = v.find(std::string(key.name)); it != v.end()) take(*it, key.member);
    } else if (v.is_array()) {
        // Array form is positional in kKeys order. Fewer than 14 elements fill only the leading
        // fields; more than 14 is reported as an invalid length.
        if (v.size() > kKeys.size())
            r.fail("invalid length " + std::to_string(v.size()) + ", expected struct ThemeConfig with 14 elements");
        for (std::size_t i = 0; i < v.size(); ++i) take(v[i], kKeys[i].member);
    } else {
        r.fail("invalid type: " + describe(v) + ", expected struct ThemeConfig");
    }
}

nlohmann::ordered_json Codec<ThemeConfig>::write(const ThemeConfig& v) {
    auto o = nlohmann::ordered_json::object();
    // An ordered object, so keys are written in kKeys order.
    for (const auto& key : kKeys) o[std::string(key.name)] = v.*(key.member);
    return o;
}

}  // namespace quorral_utils::json
