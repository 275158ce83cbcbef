// Terminal set-up and tear-down, run in child processes on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "quorral_utils/tui/terminal.hpp"

using namespace quorral_utils::tui;

namespace {

// The sequences init_terminal is expected to write when it takes over the terminal and
// restore_terminal when it gives it back; the leave sequence clears the same numbered modes, the
// first one first and the rest in reverse order.
const std::string kEnter = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
const std::string kLeave = "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
const std::string kShow = "\x1b[?25h";

struct ChildRun {
    std::string output;
    int status = 0;
};

// Reads until poll sees no data for 5 seconds or read reports end or an error; an interrupted read
// is retried.
void drain(int fd, std::string& out) {
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EIO once the child side is closed
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Runs `body` in a child whose standard streams are an 80x24 pseudo-terminal; the
// child's exit code is the body's result.
ChildRun run_on_pty(const std::function<int()>& body) {
    int master = -1;
    winsize ws{24, 80, 0, 0};
    // The child runs body and leaves through _exit, so no atexit handlers or static destructors
    // run in it. The parent drains the output before waitpid, so a child that writes more than the
    // pseudo-terminal holds cannot block on it.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) ::_exit(body());
    ChildRun run;
    drain(master, run.output);
    ::waitpid(pid, &run.status, 0);
    ::close(master);
    return run;
}

bool cooked(int fd) {
    termios t{};
    // True only when the attributes can be read and both canonical input and echo are on.
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

}  // namespace

TEST(TerminalSetup, EnterAndRestoreTwice) {
    // Each exit code names the step that failed. The second restore must also succeed and leave
    // the terminal cooked, and the enter sequence must come before the leave sequence in the
    // output.
    ChildRun run = run_on_pty([] {
        auto t = init_terminal();
        if (!t) return 10;
        termios raw{};
        ::tcgetattr(0, &raw);
        // Raw mode must clear canonical input, echo and signal generation.
        if (raw.c_lflag & (ICANON | ECHO | ISIG)) return 11;
        if (t->area() != (Rect{0, 0, 80, 24})) return 12;
        if (!restore_terminal(*t)) return 13;
        if (!cooked(0) || t->cursor_hidden()) return 14;
        if (!restore_terminal(*t)) return 15;
        return cooked(0) ? 0 : 16;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    auto enter = run.output.find(kEnter);
    auto leave = run.output.find(kLeave + kShow);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
}

TEST(TerminalSetup, SignalStillRestores) {
    // The child dies of SIGTERM before it can return 20; the output after the enter sequence must
    // still hold the screen-leaving part and kShow.
    ChildRun run = run_on_pty([] {
        auto t = init_terminal();
        if (!t) return 10;
        ::raise(SIGTERM);
        return 20;
    });
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
    auto enter = run.output.find(kEnter);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(run.output.find("\x1b[?1049l", enter), std::string::npos);
    EXPECT_NE(run.output.find(kShow, enter), std::string::npos);
}

TEST(TerminalSetup, FailedStartLeavesTheTerminalCooked) {
    // Standard input is the terminal, standard output a pipe: raw mode and the enter
    // sequence succeed, creating the terminal (its size) fails.
    ChildRun run = run_on_pty([] {
        // Standard output goes to a pipe while standard input stays the terminal. The child checks
        // the error's message prefix, that it carries no position, that input is cooked again and
        // that the leave sequence reached the pipe.
        int p[2];
        if (::pipe(p) != 0) return 30;
        ::dup2(p[1], 1);
        auto t = init_terminal();
        if (t) return 31;
        const auto& e = t.error();
        std::string msg = e.message.value_or("");
        if (msg.rfind("could not create terminal || ", 0) != 0) return 32;
        if (e.file || e.line || e.column) return 33;
        if (!cooked(0)) return 34;
        ::close(p[1]);
        ::dup2(2, 1);
        // Both the pipe's write end and the standard output copy of it are closed above, so drain
        // sees end of file instead of waiting out its 5-second poll.
        std::string written;
        drain(p[0], written);
        return written.find(kLeave) != std::string::npos ? 0 : 35;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(TerminalSetup, NoTerminalAtAll) {
    // A plain fork without a pseudo-terminal; with both standard streams on /dev/null,
    // init_terminal must fail at the raw-mode step with no line in the error.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal, so no /dev/tty either
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        auto t = init_terminal();
        if (t) ::_exit(1);
        std::string msg = t.error().message.value_or("");
        ::_exit(msg.rfind("could not enable raw mode || ", 0) == 0 && !t.error().line ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
