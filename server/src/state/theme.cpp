/*
 * Manages colour themes: four built-in palettes and JSON theme files kept in the runtime
 * directory's "themes" folder. Names go through validate_theme_name before load and save build a
 * path from them. Every path is the themes directory, then the name, then ".json".
 * write_default_themes fills the folder with the built-ins and skips any file that already exists.
 * Load and save add the theme name to any error they return.
 */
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

// Each palette lists its 14 colours in the Theme record's field order, and BuiltinTheme::theme
// passes them to Theme::from.
constexpr std::array<BuiltinTheme, 4> kBuiltins{{
    {"ayu", AyuPalette::colours},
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

// The name is not checked here: load and save validate it first, and the built-in names are fixed.
std::string theme_path(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name) + ".json";
}
}  // namespace

const std::array<BuiltinTheme, 4>& builtin_themes() { return kBuiltins; }

Theme BuiltinTheme::theme() const { return Theme::from(colours); }

Result<std::string> themes_dir() {
    auto root = QU_TRY(get_runtime_path());
    return root + "/themes";
}

Status validate_theme_name(std::string_view name) {
    // The explicit length of 3 keeps the NUL in the set, because a plain literal would end at it.
    // Example: both "my/theme" and "a..b" are refused.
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
    // Sorting makes the listing independent of the order the directory returns.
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
    // If the directory cannot be resolved, seeding stops with only a warning, since the function
    // has no way to report an error.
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
