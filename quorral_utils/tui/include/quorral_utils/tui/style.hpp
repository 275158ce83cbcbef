#pragma once
// Colours, text modifiers and styles of the terminal toolkit.
#include <cstdint>
#include <optional>

namespace quorral_utils::tui {

// The sixteen ANSI colours, numbered as the terminal numbers them (0-7 normal, 8-15 bright).
enum class NamedColor : std::uint8_t {
    Black = 0,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
};

// A terminal colour: the terminal's default (reset), a named ANSI colour, an index into
// the 256-colour palette or a 24-bit RGB colour.
struct Color {
    enum class Kind : std::uint8_t { Reset, Named, Indexed, Rgb };
    Kind kind = Kind::Reset;
    std::uint8_t r = 0;  // named colour number or palette index for Named/Indexed
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Color reset() { return {}; }
    static constexpr Color named(NamedColor n) { return {Kind::Named, static_cast<std::uint8_t>(n), 0, 0}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, r, g, b}; }

    constexpr bool is_reset() const { return kind == Kind::Reset; }
    constexpr NamedColor named_color() const { return static_cast<NamedColor>(r); }
    constexpr std::uint8_t index() const { return r; }
    friend constexpr bool operator==(const Color&, const Color&) = default;

    static const Color Reset;
    static const Color Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray;
    static const Color DarkGray, LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White;
};

inline constexpr Color Color::Reset = Color::reset();
inline constexpr Color Color::Black = Color::named(NamedColor::Black);
inline constexpr Color Color::Red = Color::named(NamedColor::Red);
inline constexpr Color Color::Green = Color::named(NamedColor::Green);
inline constexpr Color Color::Yellow = Color::named(NamedColor::Yellow);
inline constexpr Color Color::Blue = Color::named(NamedColor::Blue);
inline constexpr Color Color::Magenta = Color::named(NamedColor::Magenta);
inline constexpr Color Color::Cyan = Color::named(NamedColor::Cyan);
inline constexpr Color Color::Gray = Color::named(NamedColor::Gray);
inline constexpr Color Color::DarkGray = Color::named(NamedColor::DarkGray);
inline constexpr Color Color::LightRed = Color::named(NamedColor::LightRed);
inline constexpr Color Color::LightGreen = Color::named(NamedColor::LightGreen);
inline constexpr Color Color::LightYellow = Color::named(NamedColor::LightYellow);
inline constexpr Color Color::LightBlue = Color::named(NamedColor::LightBlue);
inline constexpr Color Color::LightMagenta = Color::named(NamedColor::LightMagenta);
inline constexpr Color Color::LightCyan = Color::named(NamedColor::LightCyan);
inline constexpr Color Color::White = Color::named(NamedColor::White);

// Text attributes as bit flags.
enum class Modifier : std::uint16_t {
    None = 0,
    Bold = 1 << 0,
    Dim = 1 << 1,
    Italic = 1 << 2,
    Underlined = 1 << 3,
    SlowBlink = 1 << 4,
    RapidBlink = 1 << 5,
    Reversed = 1 << 6,
    Hidden = 1 << 7,
    CrossedOut = 1 << 8,
    All = (1 << 9) - 1,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}
constexpr Modifier operator~(Modifier a) {
    return static_cast<Modifier>(~static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(Modifier::All));
}
constexpr Modifier& operator|=(Modifier& a, Modifier b) { return a = a | b; }
constexpr Modifier& operator&=(Modifier& a, Modifier b) { return a = a & b; }
// True when every flag of `flags` is set in `set`.
constexpr bool contains(Modifier set, Modifier flags) { return (set & flags) == flags; }

// A style sets only what it names: an unset colour leaves the cell's colour alone, and the
// modifiers are split into those it adds and those it removes.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    Modifier add_modifier = Modifier::None;
    Modifier sub_modifier = Modifier::None;

    // A style that resets everything it touches to the terminal defaults.
    static constexpr Style reset() { return {Color::Reset, Color::Reset, Modifier::None, Modifier::All}; }

    constexpr Style with_fg(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    constexpr Style with_bg(Color c) const {
        Style s = *this;
        s.bg = c;
        return s;
    }
    // Adds the flags (and drops them from the removed set).
    constexpr Style add(Modifier m) const {
        Style s = *this;
        s.sub_modifier &= ~m;
        s.add_modifier |= m;
        return s;
    }
    // Removes the flags (and drops them from the added set).
    constexpr Style remove(Modifier m) const {
        Style s = *this;
        s.add_modifier &= ~m;
        s.sub_modifier |= m;
        return s;
    }
    constexpr Style bold() const { return add(Modifier::Bold); }

    // This style with `other` laid on top: what `other` sets wins, the rest stays.
    constexpr Style patch(const Style& other) const {
        Style s;
        s.fg = other.fg ? other.fg : fg;
        s.bg = other.bg ? other.bg : bg;
        s.add_modifier = (add_modifier & ~other.sub_modifier) | other.add_modifier;
        s.sub_modifier = (sub_modifier & ~other.add_modifier) | other.sub_modifier;
        return s;
    }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace quorral_utils::tui
