#include "state/theme.hpp"

#include <algorithm>

#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/runtime.hpp"

namespace vantelle_server::state {

namespace fs = quorral_utils::fs;
namespace json = quorral_utils::json;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

namespace {
constexpr std::string_view kTarget = "vantelle_server::state";

constexpr std::array<BuiltinTheme, 4> kBuiltins{{
    {"ayu",
     {"#0f1419", "#ff8f40", "#bfbdb6", "#aad94c", "#f07178", "#e6b450", "#565B66", "#6C7380", "#59c2ff", "#bfbdb6",
      "#d2a6ff", "#5c6773", "#090e10", "#0D1017"}},
    {"catppuccin-mocha",
     {"#1e1e2e", "#cba6f7", "#cdd6f4", "#a6e3a1", "#f38ba8", "#f9e2af", "#7f849c", "#45475a", "#74c7ec", "#bac2de",
      "#fab387", "#585b70", "#181825", "#11111b"}},
    {"carbon",
     {"#161616", "#82cfff", "#a8a8a8", "#6fdc8c", "#ee5396", "#fddc69", "#6F6F6F", "#393939", "#ff7eb6", "#c8ccd4",
      "#be95ff", "#525252", "#1e1e1e", "#0d0d0d"}},
    {"catppuccin-latte",
     {"#eff1f5", "#8839ef", "#4c4f69", "#40a02b", "#d20f39", "#df8e1d", "#5c5f77", "#bcc0cc", "#209fb5", "#5c5f77",
      "#fe640b", "#7c7f93", "#e6e9ef", "#dce0e8"}},
}};

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; {0xFFFFFFFF, 1} for a bad byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFFFFFF, 1};
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [cp, len] = decode_at(s, start);
        if (!is_white_space(cp)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t b = end - 1;  // back up to the start of the last code point
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        auto [cp, len] = decode_at(s, b);
        if (b + len != end || !is_white_space(cp)) break;
        end = b;
    }
    return s.substr(start, end - start);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string theme_path(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name) + ".json";
}
}  // namespace

const std::array<BuiltinTheme, 4>& builtin_themes() { return kBuiltins; }

Theme BuiltinTheme::theme() const {
    const auto& c = colours;
    return Theme{std::string(c[0]),  std::string(c[1]),  std::string(c[2]),  std::string(c[3]), std::string(c[4]),
                 std::string(c[5]),  std::string(c[6]),  std::string(c[7]),  std::string(c[8]), std::string(c[9]),
                 std::string(c[10]), std::string(c[11]), std::string(c[12]), std::string(c[13])};
}

bool is_valid_colour(std::string_view value) {
    auto v = trim_white_space(value);
    if (v.empty()) return false;
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    if (v.size() != 6) return false;
    for (char c : v)
        if (!is_hex(c)) return false;
    return true;
}

std::vector<std::string_view> Theme::invalid_fields() const {
    const std::pair<const std::string*, std::string_view> tested[] = {
        {&primary, "Primary"}, {&secondary, "Secondary"}, {&success, "Success"}, {&error, "Error"},
        {&warning, "Warning"}, {&muted, "Muted"},         {&surface, "Surface"}, {&accent, "Accent"},
        {&text, "Text"},       {&highlight, "Highlight"}, {&dim, "Dim"},         {&mantle, "Mantle"},
        {&crust, "Crust"},
    };
    std::vector<std::string_view> out;
    for (const auto& [value, name] : tested)
        if (!is_valid_colour(*value)) out.push_back(name);
    return out;
}

Result<std::string> themes_dir() {
    auto root = QU_TRY(get_runtime_path());
    return root + "/themes";
}

Status validate_theme_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return fail(err("invalid theme name: must not contain '..', '/', '\\', or null bytes"));
    return {};
}

Result<std::vector<std::string>> list_theme_files() {
    auto dir = QU_TRY(themes_dir());
    if (!fs::dir_exists(dir)) return std::vector<std::string>{};
    auto entries = QU_TRY(fs::list_dir(dir));
    std::vector<std::string> names;
    constexpr std::string_view suffix = ".json";
    for (auto& e : entries)
        if (e.ends_with(suffix)) names.push_back(e.substr(0, e.size() - suffix.size()));
    std::stable_sort(names.begin(), names.end());
    return names;
}

Result<Theme> load_theme_from_file(std::string_view name) {
    QU_TRY_VOID(validate_theme_name(name));
    auto dir = QU_TRY(themes_dir());
    return quorral_utils::error::extend_err(json::read_json_from_file<Theme>(theme_path(dir, name)),
                                            "loading theme file: " + std::string(name));
}

Status save_theme_to_file(std::string_view name, const Theme& theme) {
    QU_TRY_VOID(validate_theme_name(name));
    auto dir = QU_TRY(themes_dir());
    return quorral_utils::error::extend_err(json::write_json_to_file(theme_path(dir, name), theme),
                                            "saving theme file: " + std::string(name));
}

void write_default_themes() {
    auto dir = themes_dir();
    if (!dir) {
        QU_LOG_WARN(kTarget, "Failed to resolve themes directory: {}", dir.error().display());
        return;
    }
    for (const auto& b : kBuiltins) {
        auto path = theme_path(*dir, b.name);
        if (fs::file_exists(path)) continue;  // a user's edits are never overwritten
        if (auto w = json::write_json_to_file(path, b.theme()))
            QU_LOG_INFO(kTarget, "Wrote default theme: {}", b.name);
        else
            QU_LOG_WARN(kTarget, "Failed to write default theme '{}': {}", b.name, w.error().display());
    }
}

}  // namespace vantelle_server::state
