/*
 * Drives a Terminal whose AnsiBackend output is collected by AnsiBackend::capture and read back
 * with take. That output is checked three ways: by feeding it to ScreenModel and comparing the
 * result with the terminal's last frame, by counting bytes, and by searching for sequences that
 * must or must not appear. The last two tests open a pseudo-terminal pair with openpty to check
 * switching raw mode, querying the size, and restoring the terminal when a forked child ends.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <random>

#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "screen_model.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::testing_support;
using Lines = std::vector<std::string>;

namespace {

// The result of create is dereferenced and moved out. The terminal's backend keeps what it writes
// for take to collect.
Terminal capture_terminal(std::uint16_t w, std::uint16_t h) {
    return std::move(*Terminal::create(AnsiBackend::capture({w, h})));
}

// Returns everything captured since the last take and empties the capture, so each call sees only
// the newer output.
std::string take(Terminal& t) { return std::exchange(t.backend().captured(), {}); }

}  // namespace

// The first frame sets no cursor position, so the cursor ends hidden. The second frame places the
// cursor, which makes it visible at (3, 4).
TEST(TuiBackend, DiffFedToScreenModelReproducesFrames) {
    Terminal term = capture_terminal(24, 6);
    ScreenModel screen(24, 6);
    auto frame1 = [](Frame& f) {
        Paragraph(Text("Hello 日本 wrapped words here"))
            .wrap({true})
            .block(Block::bordered().title(Line("Title", Style{}.bold())).border_style(Style{}.with_fg(Color::Cyan)))
            .render(Rect{0, 0, 14, 6}, f.buffer());
        f.buffer().set_string(15, 1, "rgb", Style{}.with_fg(Color::rgb(1, 2, 3)).with_bg(Color::indexed(200)));
        f.buffer().set_string(15, 2, "und", Style{}.add(Modifier::Underlined | Modifier::Dim | Modifier::Bold));
        f.buffer().set_string(15, 3, "light", Style{}.with_fg(Color::LightRed).with_bg(Color::DarkGray));
    };
    ASSERT_TRUE(term.draw(frame1));
    screen.apply(take(term));
    expect_same(screen, term.last_frame());
    EXPECT_FALSE(screen.cursor_visible);

    // Styles removed, a wide cluster replaced by narrow ones and the other way round, cursor shown.
    auto frame2 = [](Frame& f) {
        Paragraph(Text("Hello xy 日本 wrapped"))
            .wrap({false})
            .block(Block::bordered().title("Title"))
            .render(Rect{0, 0, 14, 6}, f.buffer());
        // The rgb cells are no longer written, so they return to unstyled blanks. This cell also
        // loses underline and dim, which the backend must undo.
        f.buffer().set_string(15, 2, "und", Style{}.add(Modifier::Bold));
        f.buffer().set_string(15, 3, "light", Style{}.with_fg(Color::LightRed));
        f.set_cursor_position({3, 4});
    };
    ASSERT_TRUE(term.draw(frame2));
    screen.apply(take(term));
    expect_same(screen, term.last_frame());
    EXPECT_TRUE(screen.cursor_visible);
    EXPECT_EQ(screen.cursor, (Position{3, 4}));

    // The same frame again writes nothing but the cursor move (already there: nothing at all).
    ASSERT_TRUE(term.draw(frame2));
    // The cells are unchanged and the cursor already stands at (3, 4), so the draw writes no bytes
    // at all.
    EXPECT_EQ(take(term), "");
}

TEST(TuiBackend, RandomFramesStayInStep) {
    Terminal term = capture_terminal(30, 8);
    ScreenModel screen(30, 8);
    // A fixed seed makes the frames the same on every run.
    std::mt19937 rng(7);
    // Mixes narrow, wide, uncertain-width, ZWJ-joined and flag clusters, so wide characters
    // overwrite one another often.
    const std::vector<std::string> symbols = {"a", "b", " ", "日", "é", "─", "x", "⚠️", "👩‍💻", "🇩🇪", "±"};
    const std::vector<Color> colors = {Color::Reset, Color::Red, Color::White, Color::indexed(17), Color::rgb(9, 8, 7)};
    const std::vector<Modifier> mods = {Modifier::None,      Modifier::Bold,
                                        Modifier::Dim,       Modifier::Italic | Modifier::Reversed,
                                        Modifier::SlowBlink, Modifier::CrossedOut | Modifier::Hidden};
    Buffer content = Buffer::empty({0, 0, 30, 8});
    for (int round = 0; round < 40; ++round) {
        // Change a handful of cells each round, through the string writer so wide clusters stay consistent.
        for (int k = 0; k < 12; ++k) {
            const auto x = static_cast<std::uint16_t>(rng() % 30);
            const auto y = static_cast<std::uint16_t>(rng() % 8);
            Style st = Style{}.with_fg(colors[rng() % colors.size()]).with_bg(colors[rng() % colors.size()]);
            st.add_modifier = mods[rng() % mods.size()];
            // Every modifier the style does not add is removed, so a written cell does not keep
            // modifiers from earlier rounds.
            st.sub_modifier = ~st.add_modifier;
            content.set_string(x, y, symbols[rng() % symbols.size()], st);
        }
        ASSERT_TRUE(term.draw([&](Frame& f) { f.buffer() = content; }));
        screen.apply(take(term));
        expect_same(screen, term.last_frame());
        // The per-cell checks use EXPECT, so this line tags the failing round and stops the test.
        if (testing::Test::HasFailure()) FAIL() << "round " << round;
    }
}

TEST(TuiBackend, OutputIsProportionalToTheChange) {
    Terminal term = capture_terminal(200, 50);
    auto full = [](std::string changed_row) {
        return [changed_row](Frame& f) {
            for (std::uint16_t y = 0; y < 50; ++y)
                f.buffer().set_string(0, y, y == 25 ? changed_row : std::string(200, 'a' + y % 26),
                                      Style{}.with_fg(Color::Green));
        };
    };
    ASSERT_TRUE(term.draw(full(std::string(200, 'z'))));
    const std::size_t first = term.last_bytes_written();
    // 200 by 50 cells is 10000 symbols, plus the colour and cursor sequences.
    EXPECT_GT(first, 10000u);
    ASSERT_TRUE(term.draw(full(std::string(200, 'z'))));
    EXPECT_EQ(term.last_bytes_written(), 0u);
    std::string row(200, 'z');
    row[100] = 'Q';
    // No take has happened since the first draw, so the capture still begins with its bytes, and
    // substr(first) drops them. The expected cursor move is 1-based: y 25 and x 100 become 26;101.
    ASSERT_TRUE(term.draw(full(row)));
    // One cursor move, one colour change, one symbol, one reset.
    EXPECT_EQ(take(term).substr(first), "\x1b[26;101H\x1b[32mQ\x1b[0m");
    // The cursor stands after the last cell written, so the next cell needs no move; a gap
    // on the same row is a short forward move.
    row[101] = 'R';
    // After the last draw the cursor stands at x 101. R is written there with no move, which
    // leaves the cursor at 102. S at 150 then needs a 48-column forward move. The colour is sent
    // again because the last draw ended with a reset.
    row[150] = 'S';
    ASSERT_TRUE(term.draw(full(row)));
    EXPECT_EQ(take(term), "\x1b[32mR\x1b[48CS\x1b[0m");
}

// The symbols are put into cells directly, bypassing the string writer. The output must contain
// none of them. The model's apply also fails on any control byte written as text.
TEST(TuiBackend, ControlBytesInCellsNeverReachTheTerminal) {
    Terminal term = capture_terminal(6, 1);
    ASSERT_TRUE(term.draw([](Frame& f) {
        f.buffer().cell(0, 0)->set_symbol("\x1b]52;c;evil\x07");
        f.buffer().cell(1, 0)->set_symbol(
            "\xC2\x9B"
            "31m");  // C1 CSI
        f.buffer().cell(2, 0)->set_symbol("");
        f.buffer().set_string(3, 0, "o\x1b[2Jk", Style{});  // the writer drops control clusters
    }));
    const std::string out = take(term);
    EXPECT_EQ(out.find("evil"), std::string::npos);
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    ScreenModel screen(6, 1);
    screen.apply(out);
    // The first three cells show as blanks. The writer drops only the ESC cluster, so "o[2Jk"
    // starts at x 3 and is cut to "o[2" by the six-cell width.
    EXPECT_EQ(screen.grid().to_lines(), (Lines{"   o[2"}));
}

TEST(TuiBackend, ResizeRepaintsEverything) {
    Terminal term = capture_terminal(5, 2);
    auto frame = [](Frame& f) { f.buffer().set_string(0, 0, "hi", Style{}); };
    ASSERT_TRUE(term.draw(frame));
    // Discards the first frame's output.
    take(term);
    term.backend().set_capture_size({8, 3});
    ASSERT_TRUE(term.draw(frame));
    EXPECT_EQ(term.area(), (Rect{0, 0, 8, 3}));
    const std::string out = take(term);
    // After the size change the whole screen is cleared, and "hi" is repainted even though the
    // frame is unchanged.
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    ScreenModel screen(8, 3);
    screen.apply(out);
    EXPECT_EQ(screen.grid().to_lines(), (Lines{"hi      ", "        ", "        "}));
}

namespace {
// The slave end is the terminal the code under test configures, and the master end reads what is
// written to the slave.
struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        close(master);
        close(slave);
    }
    termios attrs() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};
// Canonical line input, echo and signal keys are all on.
bool cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }
}  // namespace

TEST(TuiBackend, RawModeOnAndOffTwice) {
    Pty pty;
    ASSERT_TRUE(cooked(pty.attrs()));
    ASSERT_TRUE(enable_raw_mode_on(pty.slave));
    const termios raw = pty.attrs();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_TRUE(is_raw_mode_enabled());
    EXPECT_TRUE(disable_raw_mode());
    EXPECT_TRUE(cooked(pty.attrs()));
    // A second restore also reports success, and the raw-mode flag stays off.
    EXPECT_TRUE(disable_raw_mode());  // a second restore is harmless
    EXPECT_FALSE(is_raw_mode_enabled());
    winsize ws{};
    ws.ws_col = 91;
    ws.ws_row = 27;
    // TIOCSWINSZ sets the size that terminal_size must then read back. An invalid descriptor gives
    // an empty result.
    ioctl(pty.slave, TIOCSWINSZ, &ws);
    EXPECT_EQ(*terminal_size(pty.slave), (Size{91, 27}));
    EXPECT_FALSE(terminal_size(-1));
}

// A process that dies from a signal, or exits without its tear-down, still leaves the
// terminal cooked, with the leave sequences written.
TEST(TuiBackend, TerminalRestoredWhenProcessEndsAbruptly) {
    // Case 0 is death by SIGTERM with the default action, 1 is std::exit without tear-down, 2 is a
    // TerminalGuard leaving its scope, and 3 is SIGTERM with the program's own handler.
    for (int how : {0, 1, 2, 3}) {
        Pty pty;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Sequences written to stdout reach the slave and can be read from the master.
            dup2(pty.slave, STDOUT_FILENO);
            // The program's own handler: chained after the restore, not left out.
            if (how == 3) signal(SIGTERM, [](int) { _exit(7); });
            // Exit code 3 matches none of the statuses the parent accepts, so a failed switch
            // fails the case.
            if (!enable_raw_mode_on(pty.slave)) _exit(3);
            if (how == 3) raise(SIGTERM);
            if (how == 0) raise(SIGTERM);
            if (how == 1) std::exit(0);
            if (how == 2) {
                TerminalGuard guard;  // scope left normally
            }
            _exit(0);
        }
        int status = 0;
        // Waiting for the child first means any restore has finished before the attributes and
        // output are read.
        waitpid(pid, &status, 0);
        if (how == 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        else if (how == 3)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(cooked(pty.attrs())) << how;
        char buf[256] = {};
        const ssize_t n = read(pty.master, buf, sizeof buf - 1);
        ASSERT_GT(n, 0);
        // "\x1b[?1049l" leaves the alternate screen and "\x1b[?25h" shows the cursor. Both must be
        // among the bytes read.
        EXPECT_NE(std::string(buf, n).find("\x1b[?1049l"), std::string::npos) << how;
        EXPECT_NE(std::string(buf, n).find("\x1b[?25h"), std::string::npos) << how;
    }
}
