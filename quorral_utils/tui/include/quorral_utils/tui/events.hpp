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
    // Waiting bytes that flush_timeout would settle (a paste still arriving waits for its end).
    bool has_bytes_to_settle() const { return !buf_.empty() && !buf_.starts_with("\x1b[200~"); }
    // No byte came within kEscTimeout: what waits is taken as typed (ESC as the Esc key).
    void flush_timeout();

private:
    void parse();
    std::string buf_;
    std::deque<Event> events_;
};

// Reads events from the terminal's input descriptor, with resize events from SIGWINCH
// (and after a resume from a stop, see backend.hpp).
//
// Two ways to use it:
// - blocking: read(timeout) polls both descriptors itself (a thread or a simple loop);
// - from an asynchronous loop that must not block a thread (Boost.Asio coroutines, or any
//   poll/epoll loop), without this library depending on Asio:
//
//     asio::posix::stream_descriptor in(ex, ::dup(reader.input_fd()));
//     asio::posix::stream_descriptor wake(ex, ::dup(reader.wakeup_fd()));  // if >= 0
//     asio::steady_timer esc(ex);
//     for (;;) {
//         // wait until `in` or `wake` is readable, or, while reader.pending_timeout() is
//         // set, until that much time has passed (e.g. with asio::experimental::awaitable_operators)
//         co_await (in.async_wait(readable) || wake.async_wait(readable) || esc.async_wait());
//         auto events = timed_out ? reader.settle() : reader.read_ready();
//         if (!events) break;  // the terminal went away
//         for (Event& e : *events) handle(e);
//         if (auto t = reader.pending_timeout()) esc.expires_after(*t);
//     }
//
//   read_ready() never blocks: it reads only what poll() reports as ready. The Esc key is
//   a lone ESC byte that no other byte followed within EventParser::kEscTimeout, so the
//   loop must come back after pending_timeout() even when nothing else arrives.
class EventReader {
public:
    // `in_fd` is read; the size for resize events is asked of `size_fd`.
    explicit EventReader(int in_fd = 0, int size_fd = 1) : in_fd_(in_fd), size_fd_(size_fd) {}
    // Waits up to `timeout` for input and gives the events that arrived (maybe none); an
    // unfinished escape sequence may hold it up to EventParser::kEscTimeout longer.
    // Fails when reading fails or the input has ended.
    error::Result<std::vector<Event>> read(std::chrono::milliseconds timeout);

    // The terminal input descriptor to wait on.
    int input_fd() const { return in_fd_; }
    // The descriptor that becomes readable on SIGWINCH and on a resume (-1 before
    // install_resize_watch()).
    static int wakeup_fd();
    // Without blocking: takes the bytes that are ready and a pending resize, and gives the
    // events complete so far. Fails when reading fails or the input has ended.
    error::Result<std::vector<Event>> read_ready();
    // While bytes of an unfinished sequence wait: the time left before they must be settled.
    std::optional<std::chrono::milliseconds> pending_timeout() const;
    // Settles waiting bytes whose time is up (a lone ESC becomes the Esc key) and gives the
    // events; before the time is up it gives nothing.
    std::vector<Event> settle();

private:
    // Reads one chunk when poll() says the input is readable; false at end of input.
    error::Result<bool> read_chunk();
    void take_resize_event(std::vector<Event>& out);

    int in_fd_;
    int size_fd_;
    EventParser parser_;
    std::chrono::steady_clock::time_point last_byte_{};
};

}  // namespace quorral_utils::tui
