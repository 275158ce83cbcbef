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

using namespace quorral_utils::tui;
using Lines = std::vector<std::string>;

namespace {

// A small terminal: applies the escape sequences the backend emits (cursor moves,
// SGR, clear, cursor visibility) and UTF-8 text to a grid of cells.
class ScreenModel {
public:
    ScreenModel(std::uint16_t w, std::uint16_t h) : grid_(Buffer::empty({0, 0, w, h})) {}

    void apply(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '\x1b') {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[') << "only CSI sequences expected";
                std::size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
                ASSERT_LT(j, s.size());
                csi(s.substr(i + 2, j - i - 2), s[j]);
                ++sequences;
                i = j + 1;
                continue;
            }
            std::size_t j = i;
            while (j < s.size() && s[j] != '\x1b') ++j;
            unicode::for_each_grapheme(s.substr(i, j - i), [&](std::string_view g, std::uint16_t w) { put(g, w); });
            i = j;
        }
    }

    const Buffer& grid() const { return grid_; }
    bool cursor_visible = true;
    Position cursor;
    int sequences = 0;

private:
    void put(std::string_view g, std::uint16_t w) {
        ASSERT_GE(static_cast<unsigned char>(g[0]), 0x20) << "control byte written as text";
        Cell* c = grid_.cell(cursor);
        ASSERT_NE(c, nullptr) << "text written outside the screen";
        c->set_symbol(g);
        c->fg = fg_;
        c->bg = bg_;
        c->modifier = mod_;
        if (w == 2)
            if (Cell* next = grid_.cell(cursor.x + 1, cursor.y)) next->reset();
        cursor.x = static_cast<std::uint16_t>(cursor.x + w);
    }

    static std::vector<unsigned> params(std::string_view p) {
        std::vector<unsigned> out;
        unsigned v = 0;
        bool any = false;
        for (char ch : p) {
            if (ch == ';') {
                out.push_back(v);
                v = 0;
                any = false;
            } else if (ch >= '0' && ch <= '9') {
                v = v * 10 + static_cast<unsigned>(ch - '0');
                any = true;
            }
        }
        if (any || !out.empty()) out.push_back(v);
        return out;
    }

    void csi(std::string_view p, char final) {
        const auto ps = params(p);
        auto arg = [&](std::size_t k, unsigned d) { return k < ps.size() && ps[k] != 0 ? ps[k] : d; };
        switch (final) {
            case 'H':
                cursor = {static_cast<std::uint16_t>(arg(1, 1) - 1), static_cast<std::uint16_t>(arg(0, 1) - 1)};
                break;
            case 'C': cursor.x = static_cast<std::uint16_t>(cursor.x + arg(0, 1)); break;
            case 'D': cursor.x = static_cast<std::uint16_t>(cursor.x - arg(0, 1)); break;
            case 'J':
                if (arg(0, 0) == 2) grid_.reset();
                break;
            case 'h':
            case 'l':
                if (p == "?25") cursor_visible = final == 'h';
                break;
            case 'm': sgr(ps); break;
            default: FAIL() << "unexpected CSI final " << final;
        }
    }

    void sgr(std::vector<unsigned> ps) {
        if (ps.empty()) ps.push_back(0);
        for (std::size_t k = 0; k < ps.size(); ++k) {
            const unsigned v = ps[k];
            auto color = [&]() -> Color {
                if (ps[k + 1] == 5) {
                    k += 2;
                    return Color::indexed(static_cast<std::uint8_t>(ps[k]));
                }
                k += 4;
                return Color::rgb(static_cast<std::uint8_t>(ps[k - 2]), static_cast<std::uint8_t>(ps[k - 1]),
                                  static_cast<std::uint8_t>(ps[k]));
            };
            static const Modifier on[] = {
                Modifier::None,      Modifier::Bold,       Modifier::Dim,      Modifier::Italic, Modifier::Underlined,
                Modifier::SlowBlink, Modifier::RapidBlink, Modifier::Reversed, Modifier::Hidden, Modifier::CrossedOut};
            if (v == 0) {
                fg_ = bg_ = Color::Reset;
                mod_ = Modifier::None;
            } else if (v <= 9)
                mod_ |= on[v];
            else if (v == 22)
                mod_ &= ~(Modifier::Bold | Modifier::Dim);
            else if (v == 23)
                mod_ &= ~Modifier::Italic;
            else if (v == 24)
                mod_ &= ~Modifier::Underlined;
            else if (v == 25)
                mod_ &= ~(Modifier::SlowBlink | Modifier::RapidBlink);
            else if (v == 27)
                mod_ &= ~Modifier::Reversed;
            else if (v == 28)
                mod_ &= ~Modifier::Hidden;
            else if (v == 29)
                mod_ &= ~Modifier::CrossedOut;
            else if (v >= 30 && v <= 37)
                fg_ = Color::named(static_cast<NamedColor>(v - 30));
            else if (v >= 90 && v <= 97)
                fg_ = Color::named(static_cast<NamedColor>(v - 90 + 8));
            else if (v >= 40 && v <= 47)
                bg_ = Color::named(static_cast<NamedColor>(v - 40));
            else if (v >= 100 && v <= 107)
                bg_ = Color::named(static_cast<NamedColor>(v - 100 + 8));
            else if (v == 39)
                fg_ = Color::Reset;
            else if (v == 49)
                bg_ = Color::Reset;
            else if (v == 38)
                fg_ = color();
            else if (v == 48)
                bg_ = color();
            else
                FAIL() << "unexpected SGR " << v;
        }
    }

    Buffer grid_;
    Color fg_ = Color::Reset;
    Color bg_ = Color::Reset;
    Modifier mod_ = Modifier::None;
};

// Every visible cell of the model equals the buffer's, symbol and style.
void expect_same(const ScreenModel& m, const Buffer& b) {
    ASSERT_EQ(m.grid().to_lines(), b.to_lines());
    std::uint16_t hidden = 0;
    for (std::size_t i = 0; i < b.content().size(); ++i) {
        const Cell& want = b.content()[i];
        if (i % b.area().width == 0) hidden = 0;
        if (hidden > 0) {  // covered by the wide cluster before it
            --hidden;
            continue;
        }
        hidden = static_cast<std::uint16_t>(unicode::grapheme_width(want.symbol) > 1 ? 1 : 0);
        const Cell& got = m.grid().content()[i];
        if (want.symbol == " " && got.symbol == " " && want.bg == got.bg) continue;  // blank: fg/modifiers invisible
        const Position p = b.pos_of(i);
        EXPECT_EQ(got.fg, want.fg) << p.x << "," << p.y;
        EXPECT_EQ(got.bg, want.bg) << p.x << "," << p.y;
        EXPECT_EQ(got.modifier, want.modifier) << p.x << "," << p.y;
    }
}

Terminal capture_terminal(std::uint16_t w, std::uint16_t h) {
    return std::move(*Terminal::create(AnsiBackend::capture({w, h})));
}

std::string take(Terminal& t) { return std::exchange(t.backend().captured(), {}); }

}  // namespace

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
    EXPECT_EQ(take(term), "");
}

TEST(TuiBackend, RandomFramesStayInStep) {
    Terminal term = capture_terminal(30, 8);
    ScreenModel screen(30, 8);
    std::mt19937 rng(7);
    const std::vector<std::string> symbols = {"a", "b", " ", "日", "é", "─", "x"};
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
            st.sub_modifier = ~st.add_modifier;
            content.set_string(x, y, symbols[rng() % symbols.size()], st);
        }
        ASSERT_TRUE(term.draw([&](Frame& f) { f.buffer() = content; }));
        screen.apply(take(term));
        expect_same(screen, term.last_frame());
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
    EXPECT_GT(first, 10000u);
    ASSERT_TRUE(term.draw(full(std::string(200, 'z'))));
    EXPECT_EQ(term.last_bytes_written(), 0u);
    std::string row(200, 'z');
    row[100] = 'Q';
    ASSERT_TRUE(term.draw(full(row)));
    // One cursor move, one colour change, one symbol, one reset.
    EXPECT_EQ(take(term).substr(first), "\x1b[26;101H\x1b[32mQ\x1b[0m");
    // The cursor stands after the last cell written, so the next cell needs no move; a gap
    // on the same row is a short forward move.
    row[101] = 'R';
    row[150] = 'S';
    ASSERT_TRUE(term.draw(full(row)));
    EXPECT_EQ(take(term), "\x1b[32mR\x1b[48CS\x1b[0m");
}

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
    EXPECT_EQ(screen.grid().to_lines(), (Lines{"   o[2"}));
}

TEST(TuiBackend, ResizeRepaintsEverything) {
    Terminal term = capture_terminal(5, 2);
    auto frame = [](Frame& f) { f.buffer().set_string(0, 0, "hi", Style{}); };
    ASSERT_TRUE(term.draw(frame));
    take(term);
    term.backend().set_capture_size({8, 3});
    ASSERT_TRUE(term.draw(frame));
    EXPECT_EQ(term.area(), (Rect{0, 0, 8, 3}));
    const std::string out = take(term);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    ScreenModel screen(8, 3);
    screen.apply(out);
    EXPECT_EQ(screen.grid().to_lines(), (Lines{"hi      ", "        ", "        "}));
}

namespace {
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
    EXPECT_TRUE(disable_raw_mode());  // a second restore is harmless
    EXPECT_FALSE(is_raw_mode_enabled());
    winsize ws{};
    ws.ws_col = 91;
    ws.ws_row = 27;
    ioctl(pty.slave, TIOCSWINSZ, &ws);
    EXPECT_EQ(*terminal_size(pty.slave), (Size{91, 27}));
    EXPECT_FALSE(terminal_size(-1));
}

// A process that dies from a signal, or exits without its tear-down, still leaves the
// terminal cooked, with the leave sequences written.
TEST(TuiBackend, TerminalRestoredWhenProcessEndsAbruptly) {
    for (int how : {0, 1, 2}) {
        Pty pty;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pty.slave, STDOUT_FILENO);
            if (!enable_raw_mode_on(pty.slave)) _exit(3);
            if (how == 0) raise(SIGTERM);
            if (how == 1) std::exit(0);
            if (how == 2) {
                TerminalGuard guard;  // scope left normally
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (how == 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(cooked(pty.attrs())) << how;
        char buf[256] = {};
        const ssize_t n = read(pty.master, buf, sizeof buf - 1);
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string(buf, n).find("\x1b[?1049l"), std::string::npos) << how;
        EXPECT_NE(std::string(buf, n).find("\x1b[?25h"), std::string::npos) << how;
    }
}
