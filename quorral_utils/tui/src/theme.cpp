#include "quorral_utils/tui/theme.hpp"

#include <array>
#include <cstdint>

namespace quorral_utils::tui::theme {

std::string default_background() { return "#1e1e2e"; }
std::string default_primary() { return "#cba6f7"; }
std::string default_secondary() { return "#cdd6f4"; }
std::string default_success() { return "#a6e3a1"; }
std::string default_error() { return "#f38ba8"; }
std::string default_warning() { return "#f9e2af"; }
std::string default_muted() { return "#7f849c"; }
std::string default_surface() { return "#45475a"; }
std::string default_accent() { return "#74c7ec"; }
std::string default_text() { return "#bac2de"; }
std::string default_highlight() { return "#fab387"; }
std::string default_dim() { return "#585b70"; }
std::string default_mantle() { return "#181825"; }
std::string default_crust() { return "#11111b"; }

namespace {

using Member = std::string ThemeConfig::*;
struct Key {
    std::string_view name;
    Member member;
};
// The order of the text form (and of array elements).
constexpr std::array<Key, 14> kKeys{{
    {"background", &ThemeConfig::background},
    {"primary", &ThemeConfig::primary},
    {"secondary", &ThemeConfig::secondary},
    {"success", &ThemeConfig::success},
    {"error", &ThemeConfig::error},
    {"warning", &ThemeConfig::warning},
    {"muted", &ThemeConfig::muted},
    {"surface", &ThemeConfig::surface},
    {"accent", &ThemeConfig::accent},
    {"text", &ThemeConfig::text},
    {"highlight", &ThemeConfig::highlight},
    {"dim", &ThemeConfig::dim},
    {"mantle", &ThemeConfig::mantle},
    {"crust", &ThemeConfig::crust},
}};

// Unicode white space at either end (ASCII and the multi-byte spaces).
std::string_view trim_unicode_space(std::string_view s) {
    auto space_len_at_start = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        auto c = static_cast<unsigned char>(t[0]);
        if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
        for (std::string_view sp : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
            if (t.starts_with(sp)) return sp.size();
        if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80 &&
            static_cast<unsigned char>(t[2]) >= 0x80 && static_cast<unsigned char>(t[2]) <= 0x8A)
            return 3;  // U+2000..U+200A
        return 0;
    };
    auto space_len_at_end = [&](std::string_view t) -> std::size_t {
        for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
            if (space_len_at_start(t.substr(t.size() - n)) == n) return n;
        return 0;
    };
    while (std::size_t n = space_len_at_start(s)) s.remove_prefix(n);
    while (std::size_t n = space_len_at_end(s)) s.remove_suffix(n);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair as an unsigned base-16 byte; a "+" may stand before a single digit.
std::optional<std::uint8_t> read_pair(char a, char b) {
    if (a == '+') {
        int d = hex_digit(b);
        if (d < 0) return std::nullopt;
        return static_cast<std::uint8_t>(d);
    }
    int hi = hex_digit(a), lo = hex_digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

Color parse_hex_color(std::string_view text, Color fallback) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (s.size() != 6) return fallback;
    auto r = read_pair(s[0], s[1]);
    auto g = read_pair(s[2], s[3]);
    auto b = read_pair(s[4], s[5]);
    if (!r || !g || !b) return fallback;
    return Color::rgb(*r, *g, *b);
}

Theme Theme::from_config(const ThemeConfig& c) {
    Theme t;
    t.background = trim_unicode_space(c.background).empty()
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
    out = ThemeConfig{};
    auto take = [&](const nlohmann::json& e, std::string ThemeConfig::*member) {
        if (!e.is_string()) r.fail("invalid type: " + describe(e) + ", expected a string");
        out.*member = e.get<std::string>();
    };
    if (v.is_object()) {
        for (const auto& key : kKeys)
            if (auto it = v.find(std::string(key.name)); it != v.end()) take(*it, key.member);
    } else if (v.is_array()) {
        if (v.size() > kKeys.size())
            r.fail("invalid length " + std::to_string(v.size()) + ", expected struct ThemeConfig with 14 elements");
        for (std::size_t i = 0; i < v.size(); ++i) take(v[i], kKeys[i].member);
    } else {
        r.fail("invalid type: " + describe(v) + ", expected struct ThemeConfig");
    }
}

nlohmann::ordered_json Codec<ThemeConfig>::write(const ThemeConfig& v) {
    auto o = nlohmann::ordered_json::object();
    for (const auto& key : kKeys) o[std::string(key.name)] = v.*(key.member);
    return o;
}

}  // namespace quorral_utils::json
