#pragma once
// The terminal backend over termios and ANSI escape sequences: raw mode, screen modes,
// size, and a double-buffered Terminal whose draw writes only the cells that changed.
//
// Restoring the terminal: enable_raw_mode() remembers the original settings and installs
// one-time hooks (fatal signals, exit()) that put the terminal back (cooked mode, main
// screen, mouse off, cursor shown) if the process ends without its normal tear-down; a
// handler the program had installed before is called after the restore. The normal
// tear-down is disable_raw_mode() plus the leave sequences, or a TerminalGuard doing the
// same from its destructor.
//
// Suspend and resume: on SIGTSTP the terminal is given back the same way before the
// process stops; on SIGCONT raw mode and (when set_full_screen_active said so) the
// alternate screen and mouse reporting come back, the resize flag is raised (so an
// EventReader reports a ResizeEvent) and the next Terminal::draw repaints everything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/rect.hpp"

namespace quorral_utils::tui {

using error::Result;
using error::Status;

namespace ansi {
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
// Clicks, drags, all motion, then the extended (1015) and SGR (1006) coordinate forms.
inline constexpr std::string_view kEnableMouse = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// The same modes off, in the reverse order.
inline constexpr std::string_view kDisableMouse = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kResetStyle = "\x1b[0m";
}  // namespace ansi

// Switches the controlling terminal (standard input, else /dev/tty) to raw mode: bytes
// arrive one by one, no echo, no line editing, no output translation, and interrupt keys
// arrive as bytes instead of signals. Remembers the previous settings for
// disable_raw_mode and the emergency restore. Calling it again while raw does nothing.
Status enable_raw_mode();
// Puts back the settings enable_raw_mode found; does nothing when raw mode is off.
Status disable_raw_mode();
bool is_raw_mode_enabled();
// Whether the alternate screen and mouse reporting are on, for the suspend and resume
// hooks (init_terminal and restore_terminal keep it).
void set_full_screen_active(bool on);
// True once after the process was continued from a stop (the terminal needs a full repaint).
bool take_resumed();
// For tests: the same on a given terminal descriptor (a pseudo-terminal).
Status enable_raw_mode_on(int fd);

// Puts the terminal back from anywhere, including a signal handler: the saved settings,
// main screen, mouse reporting off, cursor shown, default colours. Async-signal-safe;
// does nothing unless raw mode is on.
void emergency_restore() noexcept;

// Writes all bytes to a descriptor, retrying on interruption and short writes.
Status write_all(int fd, std::string_view bytes);

// The size of the terminal on `fd` in cells.
Result<Size> terminal_size(int fd);

// A per-process flag raised by SIGWINCH and a descriptor that becomes readable when it
// is, for poll()-based readers. install_resize_watch() is idempotent.
Status install_resize_watch();
int resize_wakeup_fd();
// True once after each resize (clears the flag and drains the wake-up descriptor).
bool take_resize();

// How cells, styles and cursor moves are written as escape sequences. Keeps the
// terminal's current style and cursor between calls so that it writes a sequence only
// when something differs.
class AnsiEncoder {
public:
    // Appends the sequences that draw the updates to `out`; ends with the default style.
    void draw(const std::vector<CellUpdate>& updates, std::string& out);
    void move_to(Position p, std::string& out);
    // Forgets the cursor position (after anything else wrote to the terminal).
    void invalidate() {
        has_cursor_ = false;
        column_unknown_ = false;
    }

private:
    // What a symbol of more than one byte sends and how it moves the cursor.
    struct SymbolInfo {
        bool safe = false;       // sent as it is (else a blank)
        bool uncertain = false;  // terminals disagree on its width
    };
    const SymbolInfo& symbol_info(const Symbol& s);

    bool has_cursor_ = false;
    // After a cluster whose width terminals disagree on, the next move names its column
    // absolutely, so a terminal that drew it narrower or wider does not shift the row.
    bool column_unknown_ = false;
    Position cursor_;
    Color fg_ = Color::Reset;
    Color bg_ = Color::Reset;
    Modifier mod_ = Modifier::None;
    // The last wide or multi-byte symbol looked at: borders repeat one symbol for a whole row.
    Symbol checked_;
    SymbolInfo checked_info_;
};

// Output to a terminal descriptor, or, with fd -1, to an in-memory capture (tests, benchmarks).
class AnsiBackend {
public:
    explicit AnsiBackend(int fd = 1) : fd_(fd) {}
    // An in-memory backend of a fixed size whose output collects in captured().
    static AnsiBackend capture(Size size) {
        AnsiBackend b(-1);
        b.fixed_size_ = size;
        return b;
    }

    int fd() const { return fd_; }
    Result<Size> size() const;
    void set_capture_size(Size s) { fixed_size_ = s; }

    // Queue bytes; nothing reaches the terminal before flush().
    void write(std::string_view bytes) { pending_.append(bytes); }
    void draw(const std::vector<CellUpdate>& updates) { encoder_.draw(updates, pending_); }
    void hide_cursor() { write(ansi::kHideCursor); }
    void show_cursor() { write(ansi::kShowCursor); }
    void set_cursor(Position p) { encoder_.move_to(p, pending_); }
    void clear() {
        write(ansi::kResetStyle);
        write(ansi::kClearScreen);
        encoder_.invalidate();
    }
    Status flush();

    // What an in-memory backend has written (and flushed) so far.
    std::string& captured() { return captured_; }
    // Total bytes flushed since creation.
    std::size_t bytes_flushed() const { return bytes_flushed_; }

private:
    int fd_;
    std::optional<Size> fixed_size_;
    std::string pending_;
    std::string captured_;
    std::size_t bytes_flushed_ = 0;
    AnsiEncoder encoder_;
};

// A full-screen terminal: two buffers, the last frame and the one being drawn. Each draw
// renders the whole frame into the second, writes the cells that differ from the first,
// and swaps them.
class Terminal {
public:
    // Asks the backend for the size.
    static Result<Terminal> create(AnsiBackend backend);

    AnsiBackend& backend() { return backend_; }
    Rect area() const { return viewport_; }
    bool cursor_hidden() const { return cursor_hidden_; }
    void mark_cursor_visible() { cursor_hidden_ = false; }

    // Draws one frame: resizes first when the terminal changed size (then the whole
    // screen is repainted), calls render(Frame&), writes the changes and flushes.
    template <class F>
    Status draw(F&& render) {
        QU_TRY_VOID(autoresize());
        Frame frame(current(), viewport_);
        render(frame);
        return finish_frame(frame.cursor_position());
    }

    Status hide_cursor();
    Status show_cursor();
    // Clears the screen and forgets the last frame, so the next draw repaints everything.
    Status clear();
    // Adopts a new size (clears like clear()).
    Status resize(Rect area);
    // Resizes when the backend reports a size other than the current one.
    Status autoresize();

    // The buffer of the last frame drawn (after draw: what the screen shows).
    const Buffer& last_frame() const { return buffers_[1 - current_]; }
    // Bytes written by the last draw (for diagnostics and benchmarks).
    std::size_t last_bytes_written() const { return last_bytes_; }

private:
    explicit Terminal(AnsiBackend b, Rect area);
    Buffer& current() { return buffers_[current_]; }
    Status finish_frame(const std::optional<Position>& cursor);

    AnsiBackend backend_;
    Buffer buffers_[2];
    int current_ = 0;
    Rect viewport_;
    bool cursor_hidden_ = false;
    std::vector<CellUpdate> updates_;
    std::size_t last_bytes_ = 0;
};

// Restores the terminal when it goes out of scope, however the scope is left: runs the
// given tear-down (or, by default, disable_raw_mode and the leave sequences on standard
// output). dismiss() when the tear-down has been done explicitly.
class TerminalGuard {
public:
    TerminalGuard() = default;
    explicit TerminalGuard(void (*teardown)()) : teardown_(teardown) {}
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    ~TerminalGuard();
    void dismiss() { active_ = false; }

private:
    void (*teardown_)() = nullptr;
    bool active_ = true;
};

}  // namespace quorral_utils::tui
