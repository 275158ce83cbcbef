// Suspend and resume on a pseudo-terminal: the client runs in its own foreground process
// group under a small shell (as under a real one, so SIGTSTP really stops it).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "quorral_utils/tui/events.hpp"
#include "quorral_utils/tui/terminal.hpp"

using namespace quorral_utils::tui;

namespace {

// The client: draws a frame, redraws on every resize event, quits on "q".
[[noreturn]] void run_client() {
    // Each failing step exits with its own code, which the shell passes back to the test.
    auto term = init_terminal();
    if (!term) _exit(10);
    if (!install_resize_watch()) _exit(11);
    auto draw = [&] { return term->draw([](Frame& f) { f.buffer().set_string(2, 1, "frame-text", Style{}.bold()); }); };
    if (!draw()) _exit(12);
    EventReader reader(0, 1);
    // The client polls in 50 ms steps for about 20 seconds in all, and exits with 16 if no "q"
    // arrives.
    for (int i = 0; i < 400; ++i) {
        auto events = reader.read(std::chrono::milliseconds(50));
        if (!events) _exit(13);
        for (const Event& e : *events) {
            if (std::holds_alternative<ResizeEvent>(e) && !draw()) _exit(14);
            if (const auto* k = std::get_if<KeyEvent>(&e); k && k->is_char(U'q')) {
                if (!restore_terminal(*term)) _exit(15);
                _exit(0);
            }
        }
    }
    _exit(16);
}

// Reads from `fd` until `want` has appeared or the time is up; returns what was read.
std::string read_until(int fd, std::string_view want, int ms = 5000) {
    // Polling in 50 ms slices keeps the deadline checked even when no output comes. Reading stops
    // early on end of file or error.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// The test counts a terminal as cooked when both canonical mode and echo are on.
bool cooked(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

}  // namespace

TEST(TuiSuspend, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 10;
    int master = -1;
    // forkpty gives the child a new 40x10 pseudo-terminal as its controlling terminal. The test
    // reads the child's output from master.
    const pid_t shell = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        // The shell: starts the client as the foreground job and reports its stops.
        close(report[0]);
        // The shell ignores SIGTTOU so it can hand the foreground to the job. The job restores the
        // default so that it behaves like an ordinary job.
        signal(SIGTTOU, SIG_IGN);
        const pid_t job = fork();
        if (job == 0) {
            // Both the job and the shell set the job's process group and foreground, so whichever
            // runs first, the client is in the foreground before it uses the terminal.
            setpgid(0, 0);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            run_client();
        }
        setpgid(job, job);
        tcsetpgrp(0, job);
        // The first report is the job's pid, so the test can send signals to the client directly.
        [[maybe_unused]] auto w = write(report[1], &job, sizeof job);
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) _exit(20);
            // One letter per state change: S for stopped, C for continued, X for exited (followed
            // by the exit code byte), and K for anything else, after which the shell ends.
            const char c = WIFSTOPPED(status) ? 'S' : WIFCONTINUED(status) ? 'C' : WIFEXITED(status) ? 'X' : 'K';
            w = write(report[1], &c, 1);
            if (c == 'X') {
                const char code = static_cast<char>(WEXITSTATUS(status));
                w = write(report[1], &code, 1);
                _exit(0);
            }
            if (c == 'K') _exit(0);
        }
    }
    close(report[1]);
    pid_t job = -1;
    ASSERT_EQ(read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    // Returns '?' if no report arrives within 5 seconds.
    auto next_report = [&] {
        char c = 0;
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0 || read(report[0], &c, 1) != 1) return '?';
        return c;
    };

    std::string out = read_until(master, "frame-text");
    ASSERT_NE(out.find("frame-text"), std::string::npos) << "first frame";
    // The first frame must have switched to the alternate screen.
    ASSERT_NE(out.find("\x1b[?1049h"), std::string::npos);
    EXPECT_FALSE(cooked(master));

    // Stop: modes restored before the process stops.
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_EQ(next_report(), 'S');
    // Reading until the cursor is shown again collects the restore output, which is then checked
    // for leaving the alternate screen and the mouse modes.
    out = read_until(master, "\x1b[?25h", 2000);
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1000l"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1006l"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_TRUE(cooked(master)) << "the shell gets a cooked terminal";

    // Continue: raw mode, alternate screen and mouse again, then the whole frame repainted.
    ASSERT_EQ(kill(job, SIGCONT), 0);
    EXPECT_EQ(next_report(), 'C');
    out = read_until(master, "frame-text");
    const auto enter = out.find("\x1b[?1049h");
    const auto clear = out.find("\x1b[2J");
    const auto text = out.find("frame-text");
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1000h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1006h"), std::string::npos);
    ASSERT_NE(clear, std::string::npos);
    ASSERT_NE(text, std::string::npos) << "full repaint after resume";
    // Order matters: the alternate screen is entered, then cleared, then the frame is drawn.
    EXPECT_LT(enter, clear);
    EXPECT_LT(clear, text);
    EXPECT_FALSE(cooked(master));

    ASSERT_EQ(write(master, "q", 1), 1);
    EXPECT_EQ(next_report(), 'X');
    // Exit code 0 means the client saw "q" and restored the terminal without error.
    EXPECT_EQ(next_report(), 0);
    int status = 0;
    waitpid(shell, &status, 0);
    close(master);
    close(report[0]);
}
