/*
 * Tests the terminal input parser and the reader built on it. EventParser is fed raw bytes,
 * possibly in pieces, and yields events through next() until it returns nothing; flush_timeout()
 * decides what a pending ESC or truncated input means once the escape time-out has passed. The two
 * tables check that one byte sequence gives exactly one event. The later tests cover split reads,
 * bracketed paste and invalid input. They also cover the pipe-driven EventReader in its blocking
 * read() form and in its read_ready()/pending_timeout()/settle() form.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "quorral_utils/tui/events.hpp"

using namespace quorral_utils::tui;
using KM = KeyModifiers;

namespace {
// Runs one fresh parser over the whole input, optionally passing the time-out, and drains every
// ready event. Without the time-out, a trailing lone ESC or a partial sequence stays buffered and
// yields nothing.
std::vector<Event> parse_all(std::string_view bytes, bool timeout = false) {
    EventParser p;
    p.feed(bytes);
    if (timeout) p.flush_timeout();
    std::vector<Event> out;
    while (auto e = p.next()) out.push_back(*e);
    return out;
}
// Shorthands so that each table row reads as bytes against the expected event.
KeyEvent key(KeyCode k, KM m = KM::None) { return KeyEvent::key(k, m); }
KeyEvent ch(char32_t c, KM m = KM::None) { return KeyEvent::character(c, m); }
KeyEvent fn(std::uint8_t n, KM m = KM::None) { return KeyEvent::function(n, m); }
MouseEvent mouse(MouseEventKind k, MouseButton b, std::uint16_t x, std::uint16_t y, KM m = KM::None) {
    return {k, b, x, y, m};
}
}  // namespace

TEST(TuiEvents, KeyTable) {
    struct Case {
        std::string bytes;
        Event want;
    };
    // The xterm modifier parameter is 1 + Shift(1) + Alt(2) + Control(4), so 5 is Control, 6 is
    // Control|Shift and 7 is Control|Alt. In CSI u the first number is the code point: 99 is 'c'
    // and 13 is Enter. Control bytes read as Control+letter, and NUL reads as Control+space.
    const KM CS = KM::Control | KM::Shift;
    const std::vector<Case> cases = {
        {"a", ch(U'a')},
        {"Q", ch(U'Q')},
        {"é", ch(U'é')},
        {"日", ch(U'日')},
        {"\xF0\x9F\x98\x80", ch(U'\U0001F600')},
        {"\r", key(KeyCode::Enter)},
        {"\n", key(KeyCode::Enter)},
        {"\t", key(KeyCode::Tab)},
        {"\x7f", key(KeyCode::Backspace)},
        {"\x08", key(KeyCode::Backspace)},
        {"\x03", ch(U'c', KM::Control)},
        {std::string(1, '\0'), ch(U' ', KM::Control)},
        {"\x1b[Z", key(KeyCode::BackTab, KM::Shift)},
        {"\x1b[A", key(KeyCode::Up)},
        {"\x1b[B", key(KeyCode::Down)},
        {"\x1b[C", key(KeyCode::Right)},
        {"\x1b[D", key(KeyCode::Left)},
        {"\x1bOA", key(KeyCode::Up)},
        {"\x1b[H", key(KeyCode::Home)},
        {"\x1b[F", key(KeyCode::End)},
        {"\x1bOH", key(KeyCode::Home)},
        {"\x1b[1~", key(KeyCode::Home)},
        {"\x1b[4~", key(KeyCode::End)},
        {"\x1b[2~", key(KeyCode::Insert)},
        {"\x1b[3~", key(KeyCode::Delete)},
        {"\x1b[5~", key(KeyCode::PageUp)},
        {"\x1b[6~", key(KeyCode::PageDown)},
        {"\x1bOP", fn(1)},
        {"\x1bOS", fn(4)},
        {"\x1b[15~", fn(5)},
        {"\x1b[17~", fn(6)},
        {"\x1b[21~", fn(10)},
        {"\x1b[23~", fn(11)},
        {"\x1b[24~", fn(12)},
        {"\x1b[1;5A", key(KeyCode::Up, KM::Control)},
        {"\x1b[1;2D", key(KeyCode::Left, KM::Shift)},
        {"\x1b[1;3C", key(KeyCode::Right, KM::Alt)},
        {"\x1b[1;6H", key(KeyCode::Home, CS)},
        {"\x1b[3;5~", key(KeyCode::Delete, KM::Control)},
        {"\x1b[1;2P", fn(1, KM::Shift)},
        {"\x1b[24;7~", fn(12, KM::Control | KM::Alt)},
        {"\x1b"
         "a",
         ch(U'a', KM::Alt)},
        {"\x1b\x7f", key(KeyCode::Backspace, KM::Alt)},
        {"\x1b\x03", ch(U'c', KM::Control | KM::Alt)},
        {"\x1b"
         "é",
         ch(U'é', KM::Alt)},
        {"\x1b[99;5u", ch(U'c', KM::Control)},
        {"\x1b[13;2u", key(KeyCode::Enter, KM::Shift)},
        // Application mode: modified arrows with SS3, keypad Enter and keypad keys.
        {"\x1bO5A", key(KeyCode::Up, KM::Control)},
        {"\x1bO2D", key(KeyCode::Left, KM::Shift)},
        {"\x1bO1;3C", key(KeyCode::Right, KM::Alt)},
        {"\x1bO5P", fn(1, KM::Control)},
        {"\x1bOM", key(KeyCode::Enter)},
        {"\x1bOp", ch(U'0')},
        {"\x1bOy", ch(U'9')},
        {"\x1bOk", ch(U'+')},
        {"\x1bOo", ch(U'/')},
        {"\x1bOX", ch(U'=')},
    };
    // ASSERT on the count stops before got[0] is read from an empty result. PrintToString makes
    // the escape and control bytes legible in the failure message.
    for (const auto& c : cases) {
        const auto got = parse_all(c.bytes);
        ASSERT_EQ(got.size(), 1u) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got[0], c.want) << testing::PrintToString(c.bytes);
    }
}

TEST(TuiEvents, MouseTable) {
    using K = MouseEventKind;
    using B = MouseButton;
    struct Case {
        std::string bytes;
        MouseEvent want;
    };
    // SGR button values add 32 for motion, 4 for Shift, 8 for Alt, 16 for Control and 64 for the
    // wheel, so 69 = 64 + 1 + 4 is wheel down with Shift. Final M is a press and m a release, and
    // 1-based coordinates come out 0-based. Classic reports add 32 to each byte, so 'a' (97) is
    // button 65 and '*' (42) is 10, giving 0-based 9.
    const std::vector<Case> cases = {
        // SGR (1006)
        {"\x1b[<0;10;5M", mouse(K::Down, B::Left, 9, 4)},
        {"\x1b[<0;10;5m", mouse(K::Up, B::Left, 9, 4)},
        {"\x1b[<2;1;1M", mouse(K::Down, B::Right, 0, 0)},
        {"\x1b[<1;3;4M", mouse(K::Down, B::Middle, 2, 3)},
        {"\x1b[<32;7;8M", mouse(K::Drag, B::Left, 6, 7)},
        {"\x1b[<35;7;8M", mouse(K::Moved, B::None, 6, 7)},
        {"\x1b[<64;300;200M", mouse(K::ScrollUp, B::None, 299, 199)},
        {"\x1b[<65;3;4M", mouse(K::ScrollDown, B::None, 2, 3)},
        {"\x1b[<66;3;4M", mouse(K::ScrollLeft, B::None, 2, 3)},
        {"\x1b[<69;3;4M", mouse(K::ScrollDown, B::None, 2, 3, KM::Shift)},
        {"\x1b[<16;3;4M", mouse(K::Down, B::Left, 2, 3, KM::Control)},
        {"\x1b[<8;3;4M", mouse(K::Down, B::Left, 2, 3, KM::Alt)},
        // extended (1015): decimal, button offset by 32
        {"\x1b[32;10;5M", mouse(K::Down, B::Left, 9, 4)},
        {"\x1b[35;10;5M", mouse(K::Up, B::Left, 9, 4)},
        {"\x1b[96;10;5M", mouse(K::ScrollUp, B::None, 9, 4)},
        {"\x1b[97;400;5M", mouse(K::ScrollDown, B::None, 399, 4)},
        // classic: bytes offset by 32
        {"\x1b[M !!", mouse(K::Down, B::Left, 0, 0)},
        {"\x1b[Ma**", mouse(K::ScrollDown, B::None, 9, 9)},
    };
    for (const auto& c : cases) {
        const auto got = parse_all(c.bytes);
        ASSERT_EQ(got.size(), 1u) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got[0], Event(c.want)) << testing::PrintToString(c.bytes);
    }
}

// Bytes between the paste start and end markers become one PasteEvent, with escape, CR, LF and tab
// bytes kept literally. The character typed before the paste is delivered at once, but nothing
// more comes out until the end marker, even across feeds and a time-out.
TEST(TuiEvents, PasteArrivesWhole) {
    EventParser p;
    p.feed("x\x1b[200~line one\r\n\x1b[A tab\t");
    EXPECT_EQ(*p.next(), Event(ch(U'x')));
    EXPECT_FALSE(p.next());
    p.flush_timeout();  // a paste still arriving is not cut by the time-out
    EXPECT_FALSE(p.next());
    p.feed("end\x1b[201~y");
    EXPECT_EQ(*p.next(), Event(PasteEvent{"line one\r\n\x1b[A tab\tend"}));
    EXPECT_EQ(*p.next(), Event(ch(U'y')));
}

TEST(TuiEvents, SplitReadsAndEscTimeout) {
    // A sequence split across reads waits for its rest.
    EventParser p;
    // Fed one byte per call, the incomplete CSI stays buffered, and has_pending_bytes reports it.
    for (char c : std::string("\x1b[1;5")) p.feed(std::string(1, c));
    EXPECT_FALSE(p.next());
    EXPECT_TRUE(p.has_pending_bytes());
    p.feed("B");
    EXPECT_EQ(*p.next(), Event(key(KeyCode::Down, KM::Control)));
    // A split UTF-8 character too.
    p.feed("\xE6\x97");
    EXPECT_FALSE(p.next());
    p.feed("\xA5");
    EXPECT_EQ(*p.next(), Event(ch(U'日')));

    // A lone ESC is the Esc key only once the time-out passed.
    EXPECT_TRUE(parse_all("\x1b").empty());
    EXPECT_EQ(parse_all("\x1b", true), std::vector<Event>{key(KeyCode::Esc)});
    // ESC then the start of a sequence that never finishes: Esc, then the bytes as typed.
    EXPECT_EQ(parse_all("\x1b[", true), (std::vector<Event>{key(KeyCode::Esc), ch(U'[')}));
    // Two ESC bytes at the time-out become two separate Esc keys rather than Alt+Esc.
    EXPECT_EQ(parse_all("\x1b\x1b", true), (std::vector<Event>{key(KeyCode::Esc), key(KeyCode::Esc)}));
    // A truncated character is dropped at the time-out.
    EXPECT_TRUE(parse_all("\xE6\x97", true).empty());
}

TEST(TuiEvents, GarbageIsDroppedNotMisread) {
    // Unknown sequences vanish whole, invalid bytes are skipped, and what follows still parses.
    EXPECT_EQ(parse_all("\x1b[?1;2cq"), std::vector<Event>{ch(U'q')});
    EXPECT_EQ(parse_all("\x1b[Iq\x1b[Oz"), (std::vector<Event>{ch(U'q'), ch(U'z')}));  // focus reports
    EXPECT_EQ(parse_all("\x1b[99~a"), std::vector<Event>{ch(U'a')});
    EXPECT_EQ(parse_all("\xFF\xC0\x80"
                        "b"),
              std::vector<Event>{ch(U'b')});
    EXPECT_EQ(parse_all("\xED\xA0\x80"
                        "c"),
              std::vector<Event>{ch(U'c')});  // a surrogate
    EXPECT_EQ(parse_all("\x1b[<0;1M"
                        "d"),
              std::vector<Event>{ch(U'd')});                                             // two numbers only
    EXPECT_TRUE(parse_all(std::string("\x1b[") + std::string(100, '1') + "k").empty());  // one long, unknown sequence
    EventParser runaway;  // a "sequence" that never ends is dropped rather than buffered forever
    // By the time 102 bytes are fed without a final byte the parser has discarded them, so the
    // later "k" reads as a plain character.
    runaway.feed(std::string("\x1b[") + std::string(100, '1'));
    EXPECT_FALSE(runaway.has_pending_bytes());
    runaway.feed("k");
    EXPECT_EQ(*runaway.next(), Event(ch(U'k')));
    EXPECT_EQ(parse_all("ab\x1b[Cc"), (std::vector<Event>{ch(U'a'), ch(U'b'), key(KeyCode::Right), ch(U'c')}));
}

TEST(TuiEvents, ModifiedApplicationArrowIsNotTypedText) {
    // Split anywhere, "ESC O 5 A" is still one key and never the letter A.
    const std::string seq = "\x1bO5A";
    // Every cut from 1 to 3 leaves a prefix that must stay pending. With cut 3, "ESC O 5" waits,
    // and only the A completes the key.
    for (std::size_t cut = 1; cut < seq.size(); ++cut) {
        EventParser p;
        p.feed(seq.substr(0, cut));
        EXPECT_FALSE(p.next()) << cut;
        p.feed(seq.substr(cut));
        auto e = p.next();
        ASSERT_TRUE(e) << cut;
        EXPECT_EQ(*e, Event(key(KeyCode::Up, KM::Control))) << cut;
        EXPECT_FALSE(p.next());
    }
}

// The non-blocking form an asynchronous loop uses: wait on the descriptor, take what is
// ready, come back after pending_timeout() for a lone ESC.
TEST(TuiEvents, NonBlockingSourceForAnAsyncLoop) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EventReader reader(fds[0], -1);
    EXPECT_EQ(reader.input_fd(), fds[0]);
    auto r = reader.read_ready();  // nothing ready: returns at once
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(reader.pending_timeout());

    ASSERT_EQ(write(fds[1], "x\x1b", 2), 2);
    r = reader.read_ready();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<Event>{ch(U'x')});
    // pending_timeout says how long until the buffered lone ESC can be settled. It is never longer
    // than kEscTimeout.
    auto t = reader.pending_timeout();
    ASSERT_TRUE(t);
    EXPECT_LE(*t, EventParser::kEscTimeout);
    EXPECT_TRUE(reader.settle().empty());  // too early: the ESC may start a sequence
    // Sleeping a little past the reported wait lets settle() turn the ESC into the Esc key, after
    // which nothing is pending.
    std::this_thread::sleep_for(*t + std::chrono::milliseconds(5));
    EXPECT_EQ(reader.settle(), std::vector<Event>{key(KeyCode::Esc)});
    EXPECT_FALSE(reader.pending_timeout());

    // A sequence finished within the time-out is one key.
    ASSERT_EQ(write(fds[1], "\x1b[", 2), 2);
    r = reader.read_ready();
    ASSERT_TRUE(r && r->empty());
    ASSERT_EQ(write(fds[1], "B", 1), 1);
    r = reader.read_ready();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<Event>{key(KeyCode::Down)});

    // An unfinished paste is not settled by time: its end marker will come.
    ASSERT_EQ(write(fds[1], "\x1b[200~abc", 9), 9);
    r = reader.read_ready();
    ASSERT_TRUE(r && r->empty());
    EXPECT_FALSE(reader.pending_timeout());
    ASSERT_EQ(write(fds[1], "\x1b[201~", 6), 6);
    r = reader.read_ready();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<Event>{PasteEvent{"abc"}});

    close(fds[1]);
    // Once the write end is closed, read_ready signals end of input by returning no value rather
    // than an empty list.
    EXPECT_FALSE(reader.read_ready());
    close(fds[0]);
}

TEST(TuiEvents, ReaderGivesEventsAndEscAfterTimeout) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EventReader reader(fds[0], -1);
    ASSERT_EQ(write(fds[1], "hi\x1b", 3), 3);
    // The first read returns both letters at once and keeps the trailing ESC pending.
    auto r = reader.read(std::chrono::milliseconds(500));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<Event>{ch(U'h'), ch(U'i')}));
    const auto t0 = std::chrono::steady_clock::now();
    // The second read waits only for the ESC time-out, not for its 500 ms limit, and the 400 ms
    // bound checks this.
    r = reader.read(std::chrono::milliseconds(500));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<Event>{key(KeyCode::Esc)});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    // Nothing is buffered or written, so the read times out with an empty list.
    r = reader.read(std::chrono::milliseconds(10));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    close(fds[1]);
    // End of input: read returns no value.
    EXPECT_FALSE(reader.read(std::chrono::milliseconds(100)));
    close(fds[0]);
}
