// Editable fields: their states, the editing operations the key handlers call,
// the line model shared by cursor moves and drawing, and the field widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorral_utils/core/secret.hpp"
#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui::input {

// ---- wiping storage for secrets --------------------------------------------

// Storage that is zeroed whenever it is released (the wallet's own allocator).
template <class T>
using WipingAllocator = secret::ZeroingAllocator<T>;

// UTF-8 text whose storage is wiped whenever it is released (growth, clear, destruction).
// No small-buffer optimisation: every byte lives in wiped heap storage.
class SecretText {
public:
    SecretText() = default;
    SecretText(const SecretText&) = default;
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(const SecretText&) = default;
    SecretText& operator=(SecretText&&) noexcept = default;
    ~SecretText() { wipe(); }

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void insert(std::size_t pos, std::string_view s) { bytes_.insert(bytes_.begin() + pos, s.begin(), s.end()); }
    void erase(std::size_t pos, std::size_t n) { bytes_.erase(bytes_.begin() + pos, bytes_.begin() + pos + n); }
    void assign(std::string_view s) { bytes_.assign(s.begin(), s.end()); }
    // Zeros the reserved storage, then releases it.
    void wipe() {
        if (bytes_.capacity() > 0) secret::wipe(bytes_.data(), bytes_.capacity());
        std::vector<char, WipingAllocator<char>>().swap(bytes_);
    }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

// ---- line model ---------------------------------------------------------------

// Byte offsets at which the word-wrapped lines of `text` start; always begins with 0.
// Widths are display columns (a wide character takes two), so the lines fit the field.
std::vector<std::size_t> compute_line_breaks(std::string_view text, std::uint16_t width);

struct VisualPosition {
    std::size_t column = 0;  // display columns from the line start to the cursor
    std::size_t line = 0;    // index of the last line start at or before the cursor
    bool operator==(const VisualPosition&) const = default;
};

VisualPosition cursor_visual_position(std::string_view text, std::size_t cursor,
                                      const std::vector<std::size_t>& line_starts);

// Unicode White_Space.
bool is_white_space(char32_t c);

// The cell where the cursor is drawn for `text` laid into `area` (wrapped by the line
// model, or on one row with the paragraph's alignment offsets).
Position cursor_position(std::string_view text, std::size_t cursor, Rect area, bool wrap, Alignment alignment);

// ---- states -------------------------------------------------------------------

// Geometry and flags every editable text field shares.
struct FieldGeometry {
    std::size_t cursor = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t scroll = 0;
    std::uint16_t line_count = 0;
    std::uint16_t viewport_height = 0;
    bool focused = false;
    bool editing = false;
};

struct TextInputState : FieldGeometry {
    std::string value;
    std::string placeholder;

    TextInputState() = default;
    explicit TextInputState(std::string placeholder_text) : placeholder(std::move(placeholder_text)) {}

    TextInputState with_value(std::string_view v) &&;

    void insert_char(char32_t c);
    void delete_char();
    void move_left();
    void move_right();
};

struct SecureTextInputState : FieldGeometry {
    SecretText value;
    std::string placeholder;
    bool masked = true;

    SecureTextInputState() = default;
    explicit SecureTextInputState(std::string placeholder_text) : placeholder(std::move(placeholder_text)) {}
    SecureTextInputState(std::string placeholder_text, bool masked_value)
        : placeholder(std::move(placeholder_text)), masked(masked_value) {}
    static SecureTextInputState new_unmasked(std::string placeholder_text);

    void clear();
    void insert_char(char32_t c);
    void delete_char();
    void move_left();
    void move_right();
    // One "*" per character when masked, else a plain copy of the value.
    std::string display_text() const;
    // The cursor as a position in the display text.
    std::size_t display_cursor() const;
    void move_up();
    void move_down();
    void ensure_cursor_visible();

private:
    void move_vertical(bool up);
};

struct SelectInputState {
    std::vector<std::string> options;
    std::size_t selected = 0;
    bool focused = false;
    bool editing = false;
};

// ---- widgets --------------------------------------------------------------------

// Settings shared by the field widgets; the screens fill every one.
struct InputLook {
    std::string title;
    Style border_style;
    Style focused_border_style;
    Style editing_border_style;
    std::optional<Color> title_color;
    Color text_color;
    Color placeholder_color;
    Color cursor_color;
    Color scrollbar_track_color;
    Color scrollbar_thumb_color;
    // The field's base colour: the foreground of the whole box before anything is drawn in it.
    std::optional<Color> box_color;
    Alignment alignment = Alignment::Left;
    bool wrap = false;

    // editing, else focused, else normal.
    Style pick_border(bool focused, bool editing) const {
        return editing ? editing_border_style : focused ? focused_border_style : border_style;
    }
};

// A plain field in a titled box; writes the geometry it used back into the state.
struct TextInput : InputLook {
    void render(Rect area, Buffer& buf, TextInputState& state) const;
};

// A field for secrets or long text: masked when the state says so, wrapped and scrolled when `wrap`.
struct SecureTextInput : InputLook {
    void render(Rect area, Buffer& buf, SecureTextInputState& state) const;
};

// A choice shown as "◀ option ▶", centred.
struct SelectInput : InputLook {
    void render(Rect area, Buffer& buf, SelectInputState& state) const;
};

// A five-row box: label, a rule joined to the frame, the value row.
struct LabeledInput : InputLook {
    void render(Rect area, Buffer& buf, TextInputState& state) const;
};

}  // namespace quorral_utils::tui::input
