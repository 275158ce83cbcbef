#pragma once
// A box with borders and a title around an area; Clear, which blanks an area.
#include <cstdint>
#include <optional>
#include <string>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui {

enum class Borders : std::uint8_t {
    None = 0,
    Top = 1 << 0,
    Right = 1 << 1,
    Bottom = 1 << 2,
    Left = 1 << 3,
    All = 0xF,
};
constexpr Borders operator|(Borders a, Borders b) {
    return static_cast<Borders>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Borders set, Borders b) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(b)) != 0;
}

// The glyphs of a border.
struct BorderSet {
    std::string top_left, top_right, bottom_left, bottom_right, vertical, horizontal;
};

enum class BorderType : std::uint8_t { Plain, Rounded };

BorderSet border_set(BorderType t);

class Block {
public:
    Block() = default;
    static Block bordered() { return Block().borders(Borders::All); }

    Block& borders(Borders b) {
        borders_ = b;
        return *this;
    }
    Block& border_type(BorderType t) {
        set_ = tui::border_set(t);
        return *this;
    }
    Block& border_symbols(BorderSet s) {
        set_ = std::move(s);
        return *this;
    }
    Block& border_style(Style s) {
        border_style_ = s;
        return *this;
    }
    // Style of the whole area, applied before borders and title.
    Block& style(Style s) {
        style_ = s;
        return *this;
    }
    // The title, drawn into the top row between the corners; its own alignment wins over title_alignment.
    Block& title(Line t) {
        title_ = std::move(t);
        return *this;
    }
    Block& title_alignment(Alignment a) {
        title_alignment_ = a;
        return *this;
    }
    Block& title_style(Style s) {
        title_style_ = s;
        return *this;
    }

    Borders get_borders() const { return borders_; }
    // The area inside the borders (and below a title drawn without a top border).
    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buf) const;

private:
    void render_borders(Rect area, Buffer& buf) const;
    void render_title(Rect area, Buffer& buf) const;

    Borders borders_ = Borders::None;
    BorderSet set_ = tui::border_set(BorderType::Plain);
    Style border_style_;
    Style style_;
    std::optional<Line> title_;
    Alignment title_alignment_ = Alignment::Left;
    Style title_style_;
};

// Resets every cell of the area to a blank with default colours; draw it before a popup.
struct Clear {
    void render(Rect area, Buffer& buf) const;
};

}  // namespace quorral_utils::tui
