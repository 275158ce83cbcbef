/*
 * Table and round-trip tests for the terminal theme: hex colour parsing with a caller-supplied
 * fallback, building a `Theme` from a `ThemeConfig` of strings, the default palette, and reading
 * and writing `ThemeConfig` as JSON. Each parse case names the colour it expects, so the table
 * pins down which odd spellings are accepted and which fall back. The JSON tests cover the object
 * form, the positional array form, duplicate and unknown keys, and the two writers' key orders.
 */
#include <gtest/gtest.h>

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/tui/theme.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::theme;
namespace json = quorral_utils::json;

// Each row is fed to `parse_hex_color` with Magenta as the fallback. Per the rows, surrounding
// whitespace and extra leading `#` are dropped, only exactly six hex digits are accepted, and a
// `+` may lead a two-digit pair: "+a" reads as 0x0a, so "#+a+b+c" gives rgb(10, 11, 12). A `-`
// sign or a `+` in a pair's second position falls back.
TEST(ParseHexColor, Table) {
    const Color fb = Color::Magenta;
    struct Case {
        std::string text;
        Color want;
    };
    // "#ABCDEF" reads pair by pair: AB is 171, CD is 205 and EF is 239.
    const Case cases[] = {
        {" #ABCDEF ", Color::rgb(171, 205, 239)},
        {"abcdef", Color::rgb(171, 205, 239)},
        {"##abcdef", Color::rgb(171, 205, 239)},
        {"\xE3\x80\x80#010203\xC2\xA0", Color::rgb(1, 2, 3)},
        {"#abc", fb},
        {"#abcdef0", fb},
        {"#12345g", fb},
        {"#+a+b+c", Color::rgb(10, 11, 12)},
        {"#-a0000", fb},
        {"#+g0000", fb},
        {"#a+0000", fb},
        {"", fb},
        {"#\xC3\xA9\xC3\xA9\xC3\xA9", fb},
        {"#\xC3\xA9"
         "abcd",
         fb},
    };
    // The streamed text names the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text, fb), c.want) << c.text;
}

// A blank or empty background yields no background colour at all, while an unparsable one falls
// back to Black. Every other field falls back to its own fixed colour, e.g. primary to Cyan and
// secondary to White.
TEST(Theme, FromConfigFallbacks) {
    ThemeConfig c;
    c.background = "  ";
    c.primary = "";
    c.secondary = "nope";
    c.mantle = "#000001";
    Theme t = Theme::from_config(c);
    EXPECT_FALSE(t.background.has_value());
    EXPECT_EQ(t.primary, Color::Cyan);
    EXPECT_EQ(t.secondary, Color::White);
    EXPECT_EQ(t.mantle, Color::rgb(0, 0, 1));
    // "red" is not a hex colour, so this takes the Black fallback rather than the empty case.
    c.background = "red";
    EXPECT_EQ(Theme::from_config(c).background, Color::Black);
    c.background = "";
    EXPECT_FALSE(Theme::from_config(c).background.has_value());

    ThemeConfig bad;
    // The pointer-to-member loop sets all fourteen string fields to the same invalid text, so
    // every fallback is checked at once.
    for (std::string ThemeConfig::*m :
         {&ThemeConfig::background, &ThemeConfig::primary, &ThemeConfig::secondary, &ThemeConfig::success,
          &ThemeConfig::error, &ThemeConfig::warning, &ThemeConfig::muted, &ThemeConfig::surface, &ThemeConfig::accent,
          &ThemeConfig::text, &ThemeConfig::highlight, &ThemeConfig::dim, &ThemeConfig::mantle, &ThemeConfig::crust})
        bad.*m = "x";
    Theme f = Theme::from_config(bad);
    EXPECT_EQ(f.background, Color::Black);
    EXPECT_EQ(f.success, Color::Green);
    EXPECT_EQ(f.error, Color::Red);
    EXPECT_EQ(f.warning, Color::Yellow);
    EXPECT_EQ(f.muted, Color::Gray);
    EXPECT_EQ(f.surface, Color::DarkGray);
    EXPECT_EQ(f.accent, Color::Blue);
    EXPECT_EQ(f.text, Color::White);
    EXPECT_EQ(f.highlight, Color::Yellow);
    EXPECT_EQ(f.dim, Color::DarkGray);
    EXPECT_EQ(f.crust, Color::Black);
}

// `default_()` parses the `ThemeConfig{}` defaults; a default-constructed config equals
// `ThemeConfig::default_()`.
TEST(Theme, DefaultIsTheDefaultPalette) {
    Theme t = Theme::default_();
    EXPECT_EQ(t.background, Color::rgb(30, 30, 46));
    EXPECT_EQ(t.primary, Color::rgb(0xcb, 0xa6, 0xf7));
    EXPECT_EQ(t.crust, Color::rgb(0x11, 0x11, 0x1b));
    EXPECT_EQ(t.dim, Color::rgb(0x58, 0x5b, 0x70));
    EXPECT_EQ(default_surface(), "#45475a");
    EXPECT_EQ(ThemeConfig::default_(), ThemeConfig{});
}

// Reading keeps the last of duplicate keys and ignores unknown keys, including nested ones. A
// string value is stored as written, without colour checking. Non-string values, null and
// non-container documents are errors.
TEST(ThemeConfigJson, Reading) {
    auto one = json::from_str<ThemeConfig>(R"({"primary":"#000000"})");
    ASSERT_TRUE(one) << one.error().display();
    ThemeConfig want;
    want.primary = "#000000";
    EXPECT_EQ(*one, want);

    auto twice = json::from_str<ThemeConfig>(R"({"dim":"#111111","dim":"#222222","extra":[1,{"a":null}]})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->dim, "#222222");

    auto unknown = json::from_str<ThemeConfig>(R"({"foo":"#000000","bar":5})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, ThemeConfig{});

    auto kept = json::from_str<ThemeConfig>(R"({"text":"  not a colour "})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "  not a colour ");

    // The array form fills fields in declaration order; fields past the array's end keep their
    // defaults.
    auto arr = json::from_str<ThemeConfig>(R"(["#010101"])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->background, "#010101");
    EXPECT_EQ(arr->primary, default_primary());

    // Fifteen elements are one more than the fourteen fields, so that array is refused, while
    // fourteen is accepted. A non-string element is refused too.
    for (const char* bad : {R"({"primary":5})", R"({"primary":null})", R"("x")", "3",
                            R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o"])", R"([1])"})
        EXPECT_FALSE(json::from_str<ThemeConfig>(bad).has_value()) << bad;
    auto fourteen = json::from_str<ThemeConfig>(R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n"])");
    ASSERT_TRUE(fourteen);
    EXPECT_EQ(fourteen->crust, "n");
}

// `to_string` writes the keys in field declaration order; `to_string_sorted` writes them
// alphabetically, so "accent" comes first.
TEST(ThemeConfigJson, Writing) {
    EXPECT_EQ(json::to_string(ThemeConfig{}),
              R"({"background":"#1e1e2e","primary":"#cba6f7","secondary":"#cdd6f4","success":"#a6e3a1",)"
              R"("error":"#f38ba8","warning":"#f9e2af","muted":"#7f849c","surface":"#45475a","accent":"#74c7ec",)"
              R"("text":"#bac2de","highlight":"#fab387","dim":"#585b70","mantle":"#181825","crust":"#11111b"})");
    EXPECT_EQ(json::to_string_sorted(ThemeConfig{}).substr(0, 40), R"({"accent":"#74c7ec","background":"#1e1e2)");
}
