/*
 * Switches the terminal into full-screen mode and back. init_terminal enables raw mode, writes the
 * alternate-screen and mouse-enable sequence to standard output, sets the full-screen flag and
 * builds a Terminal over an ANSI backend on that descriptor. If a step after raw mode fails,
 * undo_partial_start reverses what was done and the first failure is returned. restore_terminal
 * stops at its first failing step. Every failure is rebuilt by in_context so it carries a short
 * description of the step that failed.
 */
#include "quorral_utils/tui/terminal.hpp"

#include <unistd.h>

#include <string>

namespace quorral_utils::tui {

namespace {

using error::KrelError;

constexpr int kStdout = STDOUT_FILENO;

// "{context} || {system text}", code General, no source location.
KrelError step_error(std::string_view context, const KrelError& cause) {
    KrelError e = KrelError::from_message(std::string(cause.message_or_placeholder()));
    e.extend(context);
    return e;
}

template <class T>
error::Result<T> in_context(error::Result<T> r, std::string_view context) {
    // A success passes through untouched; only a failure is rebuilt from its message text.
    if (r) return r;
    return error::fail(step_error(context, r.error()));
}

error::Status write_stdout(std::string_view bytes) { return write_all(kStdout, bytes); }

std::string enter_sequence() { return std::string(ansi::kEnterAlternateScreen) + std::string(ansi::kEnableMouse); }

std::string leave_sequence() { return std::string(ansi::kLeaveAlternateScreen) + std::string(ansi::kDisableMouse); }

// Undoes a partial start: best effort, the original failure is what gets reported.
void undo_partial_start(bool entered_screen) {
    set_full_screen_active(false);
    if (entered_screen) (void)write_stdout(leave_sequence() + std::string(ansi::kShowCursor));
    (void)disable_raw_mode();
}

}  // namespace

error::Result<Terminal> init_terminal() {
    if (auto r = in_context(enable_raw_mode(), "could not enable raw mode"); !r) return error::fail(r.error());
    if (auto r = in_context(write_stdout(enter_sequence()), "could not enter alternate screen"); !r) {
        undo_partial_start(true);
        return error::fail(r.error());
    }
    set_full_screen_active(true);
    auto terminal = in_context(Terminal::create(AnsiBackend(kStdout)), "could not create terminal");
    if (!terminal) {
        undo_partial_start(true);
        return error::fail(terminal.error());
    }
    return terminal;
}

error::Status restore_terminal(Terminal& terminal) {
    set_full_screen_active(false);
    QU_TRY_VOID(in_context(disable_raw_mode(), "could not disable raw mode"));
    // The leave sequence is written through the backend, and the flush below is the step whose
    // failure is reported as not leaving the alternate screen.
    terminal.backend().write(leave_sequence());
    QU_TRY_VOID(in_context(terminal.backend().flush(), "could not leave alternate screen"));
    QU_TRY_VOID(in_context(terminal.show_cursor(), "could not show cursor"));
    terminal.mark_cursor_visible();
    return {};
}

}  // namespace quorral_utils::tui
