#pragma once
// Terminal input: bytes from the terminal turned into key, mouse, paste and resize events.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::tui {

enum class KeyCode : std::uint8_t {
    Char,
    Enter,
    Esc,
    Backspace,
    Tab,
    BackTab,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // function key F1-F12, number in KeyEvent::f
};

enum class KeyModifiers : std::uint8_t { None = 0, Shift = 1, Alt = 2, Control = 4 };
constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
    return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(KeyModifiers set, KeyModifiers m) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) != 0;
}

// A key press. Letters come as typed (an upper-case letter is Char('A') without Shift);
// control combinations of letters come as Char of the lower-case letter with Control.
struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;     // for KeyCode::Char
    std::uint8_t f = 0;  // for KeyCode::F
    KeyModifiers modifiers = KeyModifiers::None;

    static KeyEvent character(char32_t c, KeyModifiers m = KeyModifiers::None) { return {KeyCode::Char, c, 0, m}; }
    static KeyEvent key(KeyCode k, KeyModifiers m = KeyModifiers::None) { return {k, 0, 0, m}; }
    static KeyEvent function(std::uint8_t n, KeyModifiers m = KeyModifiers::None) { return {KeyCode::F, 0, n, m}; }
    bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, None };
enum class MouseEventKind : std::uint8_t { Down, Up, Drag, Moved, ScrollDown, ScrollUp, ScrollLeft, ScrollRight };

// Column and row count from 0 at the top left.
struct MouseEvent {
    MouseEventKind kind = MouseEventKind::Moved;
    MouseButton button = MouseButton::None;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    KeyModifiers modifiers = KeyModifiers::None;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct ResizeEvent {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent>;

// Turns terminal input bytes into events. Recognises: printable characters (UTF-8),
// Enter, Tab, Backspace, control letters, Alt (ESC prefix); CSI and SS3 cursor,
// editing and function keys with xterm modifier parameters; SGR (1006), extended (1015)
// and classic mouse reports, including the wheel; bracketed paste. Sequences it does not
// know are dropped whole.
//
// A lone ESC is ambiguous (the Esc key, or the start of a sequence still arriving): it
// waits until more bytes come or the caller reports that kEscTimeout passed without any
// (flush_timeout), and then becomes the Esc key.
class EventParser {
public:
    static constexpr std::chrono::milliseconds kEscTimeout{50};

    void feed(std::string_view bytes);
    std::optional<Event> next();
    // Bytes of an unfinished sequence are waiting.
    bool has_pending_bytes() const { return !buf_.empty(); }
    // No byte came within kEscTimeout: what waits is taken as typed (ESC as the Esc key).
    void flush_timeout();

private:
    void parse();
    std::string buf_;
    std::deque<Event> events_;
};

// Reads events from the terminal's input descriptor, with resize events from SIGWINCH.
class EventReader {
public:
    // `in_fd` is read; the size for resize events is asked of `size_fd`.
    explicit EventReader(int in_fd = 0, int size_fd = 1) : in_fd_(in_fd), size_fd_(size_fd) {}
    // Waits up to `timeout` for input and gives the events that arrived (maybe none); an
    // unfinished escape sequence may hold it up to EventParser::kEscTimeout longer.
    // Fails when reading fails or the input has ended.
    error::Result<std::vector<Event>> read(std::chrono::milliseconds timeout);

private:
    int in_fd_;
    int size_fd_;
    EventParser parser_;
    std::chrono::steady_clock::time_point last_byte_{};
};

}  // namespace quorral_utils::tui
