#include "quorral_utils/tui/backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "quorral_utils/core/fs.hpp"

namespace quorral_utils::tui {
namespace {

// Process-wide by nature: there is one controlling terminal, and a signal handler can
// reach nothing but static storage.
struct RawState {
    std::atomic<bool> active{false};
    std::atomic<bool> full_screen{false};  // alternate screen and mouse reporting are on
    int fd = -1;
    bool owns_fd = false;
    termios original{};
    termios raw{};
};
RawState g_raw;
std::atomic<bool> g_hooks_installed{false};
struct sigaction g_previous[NSIG];

std::atomic<bool> g_resized{false};
std::atomic<bool> g_resumed{false};
std::atomic<bool> g_continued{false};
int g_resize_pipe[2] = {-1, -1};
std::atomic<bool> g_resize_installed{false};

constexpr char kRestoreSequence[] =
    "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?25h\x1b[0m";
constexpr char kReenterSequence[] = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?25l";

void write_raw(const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void wake_reader() {
    if (g_resize_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(g_resize_pipe[1], &b, 1);
    }
}

// Hands a signal on to the handler that was there before ours. Returns false when that
// was the default action (which the caller then carries out).
bool chain_previous(int sig, siginfo_t* info, void* ctx) {
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, ctx);
        return true;
    }
    if (prev.sa_handler == SIG_IGN) return true;
    if (prev.sa_handler == SIG_DFL) return false;
    prev.sa_handler(sig);
    return true;
}

void on_fatal_signal(int sig, siginfo_t* info, void* ctx) {
    emergency_restore();
    if (chain_previous(sig, info, ctx)) return;
    // The default action (normally the end of the process), with our handler out of the way.
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
}

// Puts raw mode and the full-screen modes back after the process was stopped and
// continued, and asks for a full repaint (the shell may have drawn over the screen).
void reenter_terminal() {
    if (!g_raw.active.load()) return;
    tcsetattr(g_raw.fd, TCSANOW, &g_raw.raw);
    if (g_raw.full_screen.load()) write_raw(kReenterSequence, sizeof(kReenterSequence) - 1);
    g_resumed.store(true);
    g_resized.store(true);
    wake_reader();
}

// Ctrl+Z from the shell (or kill -TSTP): give the terminal back, stop, and take it again
// when continued.
void on_stop_signal(int sig, siginfo_t* info, void* ctx) {
    const int saved = errno;
    if (g_raw.active.load()) {
        tcsetattr(g_raw.fd, TCSANOW, &g_raw.original);
        if (g_raw.full_screen.load()) write_raw(kRestoreSequence, sizeof(kRestoreSequence) - 1);
    }
    if (!chain_previous(sig, info, ctx)) {
        g_continued.store(false);
        struct sigaction dfl {
        }, ours{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, &ours);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);  // stops here until SIGCONT
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        sigaction(sig, &ours, nullptr);
        // The stop was discarded (an orphaned process group): no SIGCONT will come.
        if (!g_continued.load()) reenter_terminal();
    }
    errno = saved;
}

void on_continue_signal(int sig, siginfo_t* info, void* ctx) {
    const int saved = errno;
    g_continued.store(true);
    reenter_terminal();
    chain_previous(sig, info, ctx);
    errno = saved;
}

void restore_at_exit() { emergency_restore(); }

void install(int sig, void (*handler)(int, siginfo_t*, void*), int flags) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == handler) return;  // ours already
    // A signal the program ignores never ends or stops it: nothing to restore.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    g_previous[sig] = old;
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | flags;
    sigaction(sig, &sa, nullptr);
}

// Handlers the program installed before are chained, not skipped: the terminal is put
// back first, then their handler runs. Checked at every switch to raw mode, so a handler
// installed since the last one is chained too.
void install_hooks() {
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        install(sig, on_fatal_signal, 0);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
    if (!g_hooks_installed.exchange(true)) std::atexit(restore_at_exit);
}

struct sigaction g_previous_winch {};

void on_sigwinch(int sig, siginfo_t* info, void* ctx) {
    const int saved = errno;
    g_resized.store(true);
    wake_reader();
    if (g_previous_winch.sa_flags & SA_SIGINFO) {
        if (g_previous_winch.sa_sigaction) g_previous_winch.sa_sigaction(sig, info, ctx);
    } else if (g_previous_winch.sa_handler != SIG_DFL && g_previous_winch.sa_handler != SIG_IGN) {
        g_previous_winch.sa_handler(sig);
    }
    errno = saved;
}

}  // namespace

Status enable_raw_mode_on(int fd) {
    if (g_raw.active.load()) return {};
    termios t{};
    if (tcgetattr(fd, &t) != 0) return error::fail(fs::io_error(errno));
    const termios original = t;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return error::fail(fs::io_error(errno));
    g_raw.fd = fd;
    g_raw.original = original;
    g_raw.raw = t;
    install_hooks();
    g_raw.active.store(true);
    return {};
}

Status enable_raw_mode() {
    if (g_raw.active.load()) return {};
    int fd = STDIN_FILENO;
    bool owns = false;
    if (!isatty(fd)) {
        fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return error::fail(fs::io_error(errno));
        owns = true;
    }
    auto r = enable_raw_mode_on(fd);
    if (!r) {
        if (owns) ::close(fd);
        return r;
    }
    g_raw.owns_fd = owns;
    return {};
}

Status disable_raw_mode() {
    if (!g_raw.active.exchange(false)) return {};
    const int fd = g_raw.fd;
    const bool failed = tcsetattr(fd, TCSANOW, &g_raw.original) != 0;
    const int e = errno;
    if (g_raw.owns_fd) ::close(fd);
    g_raw.owns_fd = false;
    if (failed) return error::fail(fs::io_error(e));
    return {};
}

bool is_raw_mode_enabled() { return g_raw.active.load(); }

void emergency_restore() noexcept {
    if (!g_raw.active.exchange(false)) return;
    tcsetattr(g_raw.fd, TCSANOW, &g_raw.original);
    write_raw(kRestoreSequence, sizeof(kRestoreSequence) - 1);
}

void set_full_screen_active(bool on) { g_raw.full_screen.store(on); }

bool take_resumed() { return g_resumed.exchange(false); }

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error::fail(fs::io_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<Size> terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return error::fail(fs::io_error(errno));
    return Size{ws.ws_col, ws.ws_row};
}

Status install_resize_watch() {
    if (g_resize_installed.exchange(true)) return {};
    if (pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_resize_installed = false;
        return error::fail(fs::io_error(errno));
    }
    struct sigaction sa {};
    sa.sa_sigaction = on_sigwinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    if (sigaction(SIGWINCH, &sa, &g_previous_winch) != 0) return error::fail(fs::io_error(errno));
    return {};
}

int resize_wakeup_fd() { return g_resize_pipe[0]; }

bool take_resize() {
    if (g_resize_pipe[0] >= 0) {
        char buf[64];
        while (::read(g_resize_pipe[0], buf, sizeof buf) > 0) {}
    }
    return g_resized.exchange(false);
}

// ---- backend ----------------------------------------------------------------

Result<Size> AnsiBackend::size() const {
    if (fixed_size_) return *fixed_size_;
    return terminal_size(fd_);
}

Status AnsiBackend::flush() {
    bytes_flushed_ += pending_.size();
    if (fd_ < 0) {
        captured_ += pending_;
        pending_.clear();
        return {};
    }
    auto r = write_all(fd_, pending_);
    pending_.clear();
    return r;
}

// ---- terminal ---------------------------------------------------------------

Terminal::Terminal(AnsiBackend b, Rect area) : backend_(std::move(b)), viewport_(area) {
    buffers_[0] = Buffer::empty(area);
    buffers_[1] = Buffer::empty(area);
}

Result<Terminal> Terminal::create(AnsiBackend backend) {
    const Size s = QU_TRY(backend.size());
    return Terminal(std::move(backend), Rect{0, 0, s.width, s.height});
}

Status Terminal::hide_cursor() {
    backend_.hide_cursor();
    QU_TRY_VOID(backend_.flush());
    cursor_hidden_ = true;
    return {};
}

Status Terminal::show_cursor() {
    backend_.show_cursor();
    QU_TRY_VOID(backend_.flush());
    cursor_hidden_ = false;
    return {};
}

Status Terminal::clear() {
    backend_.clear();
    buffers_[1 - current_].reset();
    return backend_.flush();
}

Status Terminal::resize(Rect area) {
    viewport_ = area;
    buffers_[0].resize(area);
    buffers_[1].resize(area);
    return clear();
}

Status Terminal::autoresize() {
    if (take_resumed()) {
        // Back from a stop: the screen holds whatever the shell drew, and the cursor was
        // hidden again on re-entry.
        cursor_hidden_ = true;
        QU_TRY_VOID(clear());
    }
    const Size s = QU_TRY(backend_.size());
    if (s.width != viewport_.width || s.height != viewport_.height) return resize(Rect{0, 0, s.width, s.height});
    return {};
}

Status Terminal::finish_frame(const std::optional<Position>& cursor) {
    const std::size_t before = backend_.bytes_flushed();
    // The previous frame's buffer is blanked during the diff: it receives the next frame.
    buffers_[1 - current_].diff_into_and_clear(current(), updates_);
    backend_.draw(updates_);
    if (cursor) {
        backend_.set_cursor(*cursor);
        if (cursor_hidden_) backend_.show_cursor();
        cursor_hidden_ = false;
    } else if (!cursor_hidden_) {
        backend_.hide_cursor();
        cursor_hidden_ = true;
    }
    current_ = 1 - current_;
    auto r = backend_.flush();
    last_bytes_ = backend_.bytes_flushed() - before;
    return r;
}

TerminalGuard::~TerminalGuard() {
    if (!active_) return;
    if (teardown_) {
        teardown_();
        return;
    }
    [[maybe_unused]] auto a = disable_raw_mode();
    std::string seq;
    seq += ansi::kLeaveAlternateScreen;
    seq += ansi::kDisableMouse;
    seq += ansi::kShowCursor;
    [[maybe_unused]] auto b = write_all(STDOUT_FILENO, seq);
}

}  // namespace quorral_utils::tui
