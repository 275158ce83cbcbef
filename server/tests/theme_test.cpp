/*
 * Tests the theme module: name and colour validation, the order of `invalid_fields`, the JSON
 * reading rules, and the theme files under `HOME/.vantelle/themes`. Each file test uses a TempHome
 * so runtime paths land in a fresh directory, and LogCapture to check what was logged. Error texts
 * are matched exactly or by prefix, as context layers joined by " || ".
 */
#include "state/theme.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace vantelle_server::state;
namespace json = quorral_utils::json;
using test_support::LogCapture;
using test_support::read_all;
using test_support::TempHome;
using test_support::write_all;

namespace {
// Every refused name must produce exactly this text, from both `validate_theme_name` and
// `save_theme_to_file`.
constexpr const char* kNameError = "invalid theme name: must not contain '..', '/', '\\', or null bytes";
}

TEST(ThemeNameTest, RefusedAndAccepted) {
    // The embedded null needs an explicit length of 3, since a plain literal would stop at it.
    const std::string refused[] = {"", "..", "a..b", "a/b", "a\\b", std::string("a\0b", 3), "../etc/passwd"};
    for (const auto& n : refused) {
        auto r = validate_theme_name(n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(*r.error().message, kNameError);
    }
    // "." and names starting with a dot pass; only the ".." sequence, separators and null are
    // refused.
    for (auto n : {"my theme", ".", ".hidden", "a.b", "Ünïcode", "UPPER"}) EXPECT_TRUE(validate_theme_name(n)) << n;
}

TEST(ThemeColourTest, ValidAndInvalidValues) {
    // Surrounding whitespace (even U+3000) and a doubled '#' are tolerated. Three digits, seven
    // digits, a non-hex digit or an inner space all fail.
    for (auto ok : {"#FF8F40", "ff8f40", " #ff8f40 ", "##ff8f40", "\t#abcdef\u3000"})
        EXPECT_TRUE(is_valid_colour(ok)) << ok;
    for (auto bad : {"", "   ", "#fff", "#ff8f4g", "#ff8f400", "# ff8f40", "#ff 8f40"})
        EXPECT_FALSE(is_valid_colour(bad)) << bad;
}

TEST(ThemeColourTest, InvalidFieldsInTableOrderBackgroundNeverTested) {
    Theme t;
    t.background = "";
    EXPECT_TRUE(t.invalid_fields().empty());
    // The names come back in table order (Primary, Text, Crust), not in assignment order.
    t.crust = "x";
    t.primary = "#12";
    t.text = "";
    EXPECT_EQ(t.invalid_fields(), (std::vector<std::string_view>{"Primary", "Text", "Crust"}));
}

TEST(ThemeJsonTest, ReadingRules) {
    auto full = json::to_string(Theme{});
    EXPECT_EQ(*json::from_str<Theme>(full), Theme{});
    // Extra keys are skipped; an array of 14 strings reads.
    EXPECT_TRUE(json::from_str<Theme>(full.substr(0, full.size() - 1) + R"(,"extra":1})"));
    auto arr = nlohmann::json::array();
    // Fourteen strings map by position, so the last one lands in `crust`; fifteen and thirteen are
    // both refused.
    for (int i = 0; i < 14; ++i) arr.push_back("v" + std::to_string(i));
    auto t = json::from_str<Theme>(arr.dump());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->crust, "v13");
    arr.push_back("v14");
    EXPECT_FALSE(json::from_str<Theme>(arr.dump()));
    arr.erase(arr.size() - 1);
    arr.erase(arr.size() - 1);
    EXPECT_FALSE(json::from_str<Theme>(arr.dump()));

    auto v = nlohmann::json::parse(full);
    // A missing key is named in the error; a null value and a bare string are refused too.
    v.erase("dim");
    auto missing = json::from_str<Theme>(v.dump());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message->find("missing field `dim`"), std::string::npos);
    v["dim"] = nullptr;
    EXPECT_FALSE(json::from_str<Theme>(v.dump()));
    EXPECT_FALSE(json::from_str<Theme>("\"ayu\""));

    // Sorted form for the in-memory value.
    EXPECT_EQ(json::to_sorted(Theme{}).begin().key(), "accent");
}

TEST(ThemeFilesTest, DefaultsWrittenOnceAndNeverOverwritten) {
    TempHome home;
    {
        LogCapture log;
        // Each builtin file must equal the pretty form of its theme, with one log line per theme.
        write_default_themes();
        for (const auto& b : builtin_themes()) {
            auto path = home.runtime() + "/themes/" + std::string(b.name) + ".json";
            auto text = read_all(path);
            EXPECT_EQ(text, json::to_string_pretty(b.theme())) << b.name;
            EXPECT_TRUE(log.contains("Wrote default theme: " + std::string(b.name)));
        }
    }
    // The default theme is the "ayu" file, upper-case digits included.
    auto ayu = load_theme_from_file("ayu");
    ASSERT_TRUE(ayu);
    EXPECT_EQ(*ayu, Theme{});
    EXPECT_EQ(ayu->muted, "#565B66");

    // The second run leaves even an invalid existing file untouched and logs nothing.
    write_all(home.runtime() + "/themes/ayu.json", "hand edited, not JSON");
    LogCapture log;
    write_default_themes();
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(read_all(home.runtime() + "/themes/ayu.json"), "hand edited, not JSON");
}

TEST(ThemeFilesTest, BlockedPaletteIsLoggedOthersWritten) {
    TempHome home;
    // A directory sitting at carbon's file path makes that write fail, while the other palettes
    // are still written.
    std::filesystem::create_directories(home.runtime() + "/themes/carbon.json");
    LogCapture log;
    write_default_themes();
    EXPECT_TRUE(log.contains("Failed to write default theme 'carbon': "));
    EXPECT_TRUE(std::filesystem::exists(home.runtime() + "/themes/catppuccin-latte.json"));
    EXPECT_TRUE(std::filesystem::exists(home.runtime() + "/themes/ayu.json"));
}

TEST(ThemeFilesTest, Listing) {
    TempHome home;
    auto none = list_theme_files();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Only a lower-case ".json" suffix is listed, as sorted stems. ".json" yields an empty name,
    // which then fails to load.
    for (auto f : {"b.json", "a-b.json", "a.json", "notes.txt", "Dark.JSON", ".json"})
        write_all(home.runtime() + "/themes/" + f, "{}");
    auto names = list_theme_files();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"", "a", "a-b", "b"}));
    EXPECT_FALSE(load_theme_from_file(""));
}

TEST(ThemeFilesTest, LoadAndSaveErrors) {
    TempHome home;
    auto dir = home.runtime() + "/themes";
    auto missing = load_theme_from_file("nope");
    ASSERT_FALSE(missing);
    // The error carries the name, and the full path appears further in.
    EXPECT_TRUE(missing.error().message->starts_with("loading theme file: nope || ")) << *missing.error().message;
    EXPECT_NE(missing.error().message->find(dir + "/nope.json"), std::string::npos);

    auto v = nlohmann::json::parse(json::to_string(Theme{}));
    v.erase("crust");
    write_all(dir + "/partial.json", v.dump());
    auto partial = load_theme_from_file("partial");
    ASSERT_FALSE(partial);
    EXPECT_TRUE(
        partial.error().message->starts_with("loading theme file: partial || could not parse JSON from file `" + dir +
                                             "/partial.json` || could not parse JSON string || missing field `crust`"))
        << *partial.error().message;

    // Values that are not colours load unchanged.
    Theme words;
    // Save does not check colours, but it does check the name.
    words.primary = "orange";
    ASSERT_TRUE(save_theme_to_file("custom", words));
    EXPECT_EQ(*load_theme_from_file("custom"), words);
    EXPECT_EQ(*save_theme_to_file("../x", words).error().message, kNameError);

    // A directory at the target path makes the save fail, with the "saving theme file" prefix.
    std::filesystem::create_directories(dir + "/blocked.json");
    auto blocked = save_theme_to_file("blocked", words);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message->starts_with("saving theme file: blocked || ")) << *blocked.error().message;
}
