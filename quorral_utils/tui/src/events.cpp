/*
 * Turns raw terminal input bytes into key, mouse, paste and resize events, and reads those bytes
 * from a file descriptor. EventParser::feed appends bytes to a buffer, and parse_one repeatedly
 * classifies its front as a plain key, a CSI or SS3 sequence, or an Alt-prefixed key. Any
 * unfinished tail stays buffered for the next feed. Bytes left unfinished for kEscTimeout are
 * settled by flush_timeout, which turns a lone ESC into the Esc key. EventReader either blocks in
 * read, or serves an outside poll loop through wakeup_fd, read_ready, pending_timeout and settle;
 * either way, queued events are drained with next.
 */
#include "quorral_utils/tui/events.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxSequence = 64;  // longer "sequences" are garbage
// An unterminated paste is kept only up to this many buffered bytes before the whole buffer is
// dropped.
constexpr std::size_t kMaxPaste = 16 * 1024 * 1024;

// What one parse step found: not enough bytes yet, an event, or bytes to drop.
struct Step {
    // Incomplete means wait for more bytes and has len 0. Found consumes len bytes and carries the
    // event. Skip drops len bytes and carries none. Every shown Found or Skip has a positive len,
    // which is what lets parse make progress.
    enum Kind { Incomplete, Found, Skip } kind;
    std::size_t len = 0;
    std::optional<Event> event;
};

Step incomplete() { return {Step::Incomplete, 0, std::nullopt}; }
Step skip(std::size_t n) { return {Step::Skip, n, std::nullopt}; }
Step found(std::size_t n, Event e) { return {Step::Found, n, std::move(e)}; }

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Control 4 | Meta 8).
KeyModifiers modifiers_from_param(unsigned p) {
    // A parameter of 0 means no modifiers. Example: 5 gives bits 4, which is Control; 6 gives
    // Shift and Control. The Meta bit 8 is not mapped.
    const unsigned bits = p > 0 ? p - 1 : 0;
    auto m = KeyModifiers::None;
    if (bits & 1) m = m | KeyModifiers::Shift;
    if (bits & 2) m = m | KeyModifiers::Alt;
    if (bits & 4) m = m | KeyModifiers::Control;
    return m;
}

// Both ';' and ':' separate values, and any other non-digit is ignored. So an empty string yields
// one zero, and "1;5" yields {1, 5}. A value stops taking digits once it passes 100000, which
// keeps long digit runs within range.
std::vector<unsigned> split_params(std::string_view p) {
    std::vector<unsigned> out;
    unsigned v = 0;
    for (char c : p) {
        if (c == ';' || c == ':') {
            out.push_back(v);
            v = 0;
        } else if (c >= '0' && c <= '9') {
            v = v > 100000 ? v : v * 10 + static_cast<unsigned>(c - '0');
        }
    }
    out.push_back(v);
    return out;
}

std::optional<MouseEvent> mouse_from(unsigned cb, unsigned cx, unsigned cy, bool release) {
    // The button number joins the two low bits with the 64 and 128 bits shifted down to 4 and 8.
    // So cb 64 gives 4 (ScrollUp) and cb 65 gives 5 (ScrollDown). The 32 bit marks motion, and the
    // 4, 8 and 16 bits are Shift, Alt and Control. Coordinates arrive one-based and become
    // zero-based, capped at 0xFFFF.
    const unsigned button = (cb & 0x3) | ((cb & 0xC0) >> 4);
    const bool motion = (cb & 0x20) != 0;
    MouseEvent m;
    m.column = static_cast<std::uint16_t>(cx > 0 ? std::min(cx - 1, 0xFFFFu) : 0);
    m.row = static_cast<std::uint16_t>(cy > 0 ? std::min(cy - 1, 0xFFFFu) : 0);
    if (cb & 4) m.modifiers = m.modifiers | KeyModifiers::Shift;
    if (cb & 8) m.modifiers = m.modifiers | KeyModifiers::Alt;
    if (cb & 16) m.modifiers = m.modifiers | KeyModifiers::Control;
    static constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
    if (button <= 2) {
        m.button = kButtons[button];
        m.kind = release ? MouseEventKind::Up : motion ? MouseEventKind::Drag : MouseEventKind::Down;
    } else if (button == 3) {
        // Motion without a button, or the classic protocol's release (which does not say which button).
        m.kind = motion ? MouseEventKind::Moved : MouseEventKind::Up;
        m.button = motion ? MouseButton::None : MouseButton::Left;
    } else if (motion) {
        m.kind = MouseEventKind::Moved;
    } else {
        static constexpr MouseEventKind kWheel[] = {MouseEventKind::ScrollUp, MouseEventKind::ScrollDown,
                                                    MouseEventKind::ScrollLeft, MouseEventKind::ScrollRight};
        // Wheel numbers past 7, which come from the 128 bit, have no mapping, so the report yields
        // no event.
        if (button > 7) return std::nullopt;
        m.kind = kWheel[button - 4];
    }
    return m;
}

std::optional<KeyEvent> tilde_key(unsigned n, KeyModifiers m) {
    // The numbers of ESC [ n ~ keys. Function keys skip 16 and 22, so 11 to 15 are F1 to F5, 17 to
    // 21 are F6 to F10, and 23 and 24 are F11 and F12.
    switch (n) {
        case 1:
        case 7: return KeyEvent::key(KeyCode::Home, m);
        case 2: return KeyEvent::key(KeyCode::Insert, m);
        case 3: return KeyEvent::key(KeyCode::Delete, m);
        case 4:
        case 8: return KeyEvent::key(KeyCode::End, m);
        case 5: return KeyEvent::key(KeyCode::PageUp, m);
        case 6: return KeyEvent::key(KeyCode::PageDown, m);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return KeyEvent::function(static_cast<std::uint8_t>(n - 10), m);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return KeyEvent::function(static_cast<std::uint8_t>(n - 11), m);
        case 23:
        case 24: return KeyEvent::function(static_cast<std::uint8_t>(n - 12), m);
        default: return std::nullopt;
    }
}

// The key of a letter-terminated cursor or function sequence (CSI or SS3).
std::optional<KeyEvent> letter_key(char final, KeyModifiers m) {
    switch (final) {
        case 'A': return KeyEvent::key(KeyCode::Up, m);
        case 'B': return KeyEvent::key(KeyCode::Down, m);
        case 'C': return KeyEvent::key(KeyCode::Right, m);
        case 'D': return KeyEvent::key(KeyCode::Left, m);
        case 'H': return KeyEvent::key(KeyCode::Home, m);
        case 'F': return KeyEvent::key(KeyCode::End, m);
        case 'P': return KeyEvent::function(1, m);
        case 'Q': return KeyEvent::function(2, m);
        case 'R': return KeyEvent::function(3, m);
        case 'S': return KeyEvent::function(4, m);
        default: return std::nullopt;
    }
}

// Length of the UTF-8 sequence a lead byte announces (0 for a byte that cannot lead).
std::size_t utf8_length(unsigned char c) {
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would pass
    // U+10FFFF, so none of them can lead.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// One key that is not an escape sequence: a control byte or a UTF-8 character.
Step plain_key(std::string_view s) {
    // The caller always passes a non-empty s. CR and LF both give Enter, and DEL and BS both give
    // Backspace. NUL reads as Control+Space.
    const auto c = static_cast<unsigned char>(s[0]);
    switch (c) {
        case '\r':
        case '\n': return found(1, KeyEvent::key(KeyCode::Enter));
        case '\t': return found(1, KeyEvent::key(KeyCode::Tab));
        case 0x7f:
        case 0x08: return found(1, KeyEvent::key(KeyCode::Backspace));
        case 0x00: return found(1, KeyEvent::character(U' ', KeyModifiers::Control));
        default: break;
    }
    // Remaining control bytes map to Control plus a letter or digit: 0x01 is Control+a and 0x1a is
    // Control+z, while 0x1c to 0x1f are Control+4 to Control+7. ESC never gets here, because
    // parse_one handles it first.
    if (c >= 0x01 && c <= 0x1a) return found(1, KeyEvent::character(U'a' + (c - 1), KeyModifiers::Control));
    if (c >= 0x1c && c <= 0x1f) return found(1, KeyEvent::character(U'4' + (c - 0x1c), KeyModifiers::Control));
    const std::size_t n = utf8_length(c);
    if (n == 0) return skip(1);
    if (n == 1) return found(1, KeyEvent::character(c));
    // Wait for the rest of a character unless a byte that cannot continue it came already.
    for (std::size_t i = 1; i < n; ++i) {
        if (i >= s.size()) return incomplete();
        // skip(i) drops the lead and the continuation bytes seen so far. It keeps the byte that
        // broke the sequence, so that byte is parsed again as a fresh start.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return skip(i);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    const unicode::Decoded d = unicode::decode(s, 0);
    if (!d.valid || d.length != n) return skip(n);
    return found(n, KeyEvent::character(d.code_point));
}

Step parse_csi(std::string_view s) {
    // s starts with ESC [
    if (s.size() < 3) return incomplete();
    if (s[2] == 'M') {  // classic mouse report: three bytes offset by 32
        if (s.size() < 6) return incomplete();
        const auto b = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
        // A button or coordinate byte below 32 cannot belong to a report. Only ESC [ M is dropped,
        // and the bytes after it are parsed again.
        if (b(3) < 32 || b(4) < 32 || b(5) < 32) return skip(3);
        auto m = mouse_from(b(3) - 32, b(4) - 32, b(5) - 32, false);
        return m ? found(6, *m) : skip(6);
    }
    std::size_t i = 2;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x3F) ++i;
    // An unfinished sequence longer than kMaxSequence is dropped whole, so it cannot hold up the
    // buffer forever.
    if (i >= s.size()) return s.size() > kMaxSequence ? skip(s.size()) : incomplete();
    const auto final = static_cast<unsigned char>(s[i]);
    if (final < 0x40 || final > 0x7E) return skip(i);  // broken sequence: drop what came so far
    const std::size_t len = i + 1;
    const std::string_view body = s.substr(2, i - 2);
    // SGR mouse reports look like ESC [ < b ; x ; y followed by M for press or motion, or m for
    // release, with plain decimal numbers.
    if (!body.empty() && body[0] == '<') {  // SGR mouse
        if (final != 'M' && final != 'm') return skip(len);
        const auto p = split_params(body.substr(1));
        if (p.size() != 3) return skip(len);
        auto m = mouse_from(p[0], p[1], p[2], final == 'm');
        return m ? found(len, *m) : skip(len);
    }
    // Sequences that start with a private marker are dropped without being decoded.
    if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) return skip(len);
    const auto p = split_params(body);
    // split_params always returns at least one value, so p[0] below always exists. A second value,
    // when present, is the modifier parameter.
    const KeyModifiers mods = p.size() >= 2 ? modifiers_from_param(p[1]) : KeyModifiers::None;
    switch (final) {
        case '~': {
            // Bracketed paste: everything after ESC [ 200 ~ up to the end marker becomes one
            // PasteEvent. The paste waits in the buffer until the marker arrives. If more than
            // kMaxPaste bytes pile up first, the whole buffer is dropped.
            if (p[0] == 200) {
                const std::size_t end = s.find(kPasteEnd, len);
                if (end == std::string_view::npos) return s.size() > kMaxPaste ? skip(s.size()) : incomplete();
                return found(end + kPasteEnd.size(), PasteEvent{std::string(s.substr(len, end - len))});
            }
            auto k = tilde_key(p[0], mods);
            return k ? found(len, *k) : skip(len);
        }
        // Shift is always set for BackTab, on top of any modifier parameter.
        case 'Z': return found(len, KeyEvent::key(KeyCode::BackTab, KeyModifiers::Shift | mods));
        case 'M': {  // extended (1015) mouse report: decimal numbers, button offset by 32
            if (p.size() != 3 || p[0] < 32) return skip(len);
            auto m = mouse_from(p[0] - 32, p[1], p[2], false);
            return m ? found(len, *m) : skip(len);
        }
        case 'u': {  // "CSI code ; modifiers u" keyboards
            switch (p[0]) {
                case 13: return found(len, KeyEvent::key(KeyCode::Enter, mods));
                case 27: return found(len, KeyEvent::key(KeyCode::Esc, mods));
                case 9: return found(len, KeyEvent::key(KeyCode::Tab, mods));
                case 127: return found(len, KeyEvent::key(KeyCode::Backspace, mods));
                default:
                    // Codes below 32, surrogates and values past U+10FFFF are dropped instead of
                    // becoming characters.
                    if (p[0] < 32 || p[0] > 0x10FFFF || (p[0] >= 0xD800 && p[0] <= 0xDFFF)) return skip(len);
                    return found(len, KeyEvent::character(p[0], mods));
            }
        }
        default: {
            auto k = letter_key(static_cast<char>(final), mods);
            return k ? found(len, *k) : skip(len);  // focus reports and the like are dropped
        }
    }
}

// SS3: cursor and function keys in application mode, optionally with a modifier number
// ("ESC O 5 A" is Control+Up on some terminals), and the keypad in application mode.
Step parse_ss3(std::string_view s) {
    std::size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    // Unlike CSI, only digits and ';' may come between ESC O and the final byte. More than eight
    // bytes without a final byte are dropped.
    if (i >= s.size()) return i > 8 ? skip(i) : incomplete();
    const auto p = split_params(s.substr(2, i - 2));
    // The last parameter is the modifier, so both ESC O 1 ; 5 A and ESC O 5 A give Control+Up.
    // With no digits there is no modifier.
    const KeyModifiers mods = i > 2 ? modifiers_from_param(p.back()) : KeyModifiers::None;
    const char final = s[i];
    const std::size_t len = i + 1;
    if (final == 'M') return found(len, KeyEvent::key(KeyCode::Enter, mods));  // keypad Enter
    // Keypad digits and operators: ESC O p..y are 0..9, j * k + l , m - n . o / X =.
    if (final >= 'p' && final <= 'y') return found(len, KeyEvent::character(U'0' + (final - 'p'), mods));
    static constexpr std::pair<char, char32_t> kKeypad[] = {{'j', U'*'}, {'k', U'+'}, {'l', U','}, {'m', U'-'},
                                                            {'n', U'.'}, {'o', U'/'}, {'X', U'='}};
    for (const auto& [f, ch] : kKeypad)
        if (final == f) return found(len, KeyEvent::character(ch, mods));
    auto k = letter_key(final, mods);
    return k ? found(len, *k) : skip(len);
}

Step parse_one(std::string_view s) {
    if (static_cast<unsigned char>(s[0]) != 0x1b) return plain_key(s);
    if (s.size() < 2) return incomplete();
    if (s[1] == '[') return parse_csi(s);
    if (s[1] == 'O') return parse_ss3(s);
    // ESC ESC yields one Esc key and consumes only the first ESC, so the second is parsed again as
    // the start of what follows.
    if (s[1] == 0x1b) return found(1, KeyEvent::key(KeyCode::Esc));
    // ESC before a key means Alt.
    Step inner = plain_key(s.substr(1));
    // If the byte after ESC is invalid, the ESC is dropped along with it. If that byte starts an
    // unfinished character, the whole step waits.
    if (inner.kind != Step::Found) return inner.kind == Step::Skip ? skip(1 + inner.len) : inner;
    // On Found, plain_key only ever produces a KeyEvent, so this std::get does not throw.
    auto k = std::get<KeyEvent>(*inner.event);
    k.modifiers = k.modifiers | KeyModifiers::Alt;
    return found(1 + inner.len, k);
}

}  // namespace

void EventParser::feed(std::string_view bytes) {
    // Bytes join whatever is still unfinished, so a sequence split across two reads is parsed as
    // one.
    buf_.append(bytes);
    parse();
}

// Parses from the front until a step needs more bytes, then keeps only that unfinished tail in
// buf_.
void EventParser::parse() {
    std::size_t pos = 0;
    while (pos < buf_.size()) {
        Step st = parse_one(std::string_view(buf_).substr(pos));
        if (st.kind == Step::Incomplete) break;
        if (st.event) events_.push_back(std::move(*st.event));
        pos += st.len;
    }
    buf_.erase(0, pos);
}

// Settles bytes that stayed unfinished too long. A leading ESC becomes an Esc key and the rest is
// parsed again, so a lone ESC [ becomes Esc followed by the character '['. Any other leading byte
// that still blocks parsing is the start of an unfinished UTF-8 character. It is dropped one byte
// at a time until the buffer is empty.
void EventParser::flush_timeout() {
    // A paste still arriving keeps waiting: its end marker will come.
    if (buf_.starts_with("\x1b[200~")) return;
    while (!buf_.empty()) {
        if (buf_[0] == '\x1b') {
            events_.push_back(KeyEvent::key(KeyCode::Esc));
            buf_.erase(0, 1);
            parse();
        } else {
            buf_.erase(0, 1);  // the start of a character whose rest never came
            parse();
        }
    }
}

// Events come out in the order they were parsed, and nullopt means the queue is empty.
std::optional<Event> EventParser::next() {
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// Waits until at least one event is ready or the timeout passes. It returns an empty vector only
// when the deadline has passed with no unfinished bytes left. Each round settles timed-out bytes
// and drains the queue, then polls the input and the resize wakeup descriptor for the time that
// remains.
error::Result<std::vector<Event>> EventReader::read(std::chrono::milliseconds timeout) {
    std::vector<Event> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // A deadline that has already passed still lets poll run once with zero wait, to pick up
        // input that is ready.
        if (wait.count() < 0) wait = std::chrono::milliseconds(0);
        if (parser_.has_pending_bytes()) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_byte_);
            if (since >= EventParser::kEscTimeout) {
                parser_.flush_timeout();
            } else {
                // An unfinished sequence is settled once its time-out passes, even past the deadline.
                wait = EventParser::kEscTimeout - since + std::chrono::milliseconds(1);
            }
        }
        while (auto e = parser_.next()) out.push_back(std::move(*e));
        if (!out.empty()) return out;
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {resize_wakeup_fd(), POLLIN, 0}};
        // The wakeup descriptor is polled only when resize_wakeup_fd gives a non-negative one. The
        // wait is passed in whole milliseconds.
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        if (n < 0) {
            // A signal that interrupts poll restarts the round with a freshly computed wait.
            if (errno == EINTR) continue;
            return error::fail(fs::io_error(errno));
        }
        // A resize becomes an event only if take_resize reports one pending and the terminal size
        // can be read.
        if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN) && take_resize()) {
            if (auto size = terminal_size(size_fd_))
                out.emplace_back(std::in_place_type<ResizeEvent>, size->width, size->height);
        }
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t r = ::read(in_fd_, buf, sizeof buf);
            // Reads failing with EINTR or EAGAIN are ignored, and the loop polls again. A
            // zero-byte read means the input was closed and is reported as an error.
            if (r < 0 && errno != EINTR && errno != EAGAIN) return error::fail(fs::io_error(errno));
            if (r == 0) return error::fail(error::KrelError::from_message("terminal input ended"));
            if (r > 0) {
                last_byte_ = std::chrono::steady_clock::now();
                parser_.feed(std::string_view(buf, static_cast<std::size_t>(r)));
            }
        }
        while (auto e = parser_.next()) out.push_back(std::move(*e));
        if (!out.empty()) return out;
        // Past the deadline the loop keeps running while bytes are unfinished, so the time-out
        // branch above can settle them before returning.
        if (std::chrono::steady_clock::now() >= deadline && !parser_.has_pending_bytes()) return out;
    }
}

}  // namespace quorral_utils::tui

namespace quorral_utils::tui {

// Gives a caller that runs its own poll loop the same resize descriptor that read polls.
int EventReader::wakeup_fd() { return resize_wakeup_fd(); }

// Appends a ResizeEvent only when a resize was pending. If the size cannot be read, the resize is
// still consumed, and no event is added.
void EventReader::take_resize_event(std::vector<Event>& out) {
    if (!take_resize()) return;
    if (auto size = terminal_size(size_fd_))
        out.emplace_back(std::in_place_type<ResizeEvent>, size->width, size->height);
}

// Returns true when reading may go on, including after EINTR or EAGAIN with nothing read. Returns
// false when the input has ended.
error::Result<bool> EventReader::read_chunk() {
    char buf[4096];
    const ssize_t r = ::read(in_fd_, buf, sizeof buf);
    if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        return error::fail(fs::io_error(errno));
    }
    if (r == 0) return false;
    last_byte_ = std::chrono::steady_clock::now();
    parser_.feed(std::string_view(buf, static_cast<std::size_t>(r)));
    return true;
}

// The non-blocking counterpart of read, for callers that poll themselves. It reads only chunks
// that are ready right now, at most 64 of them, and returns the parsed events. Unfinished bytes
// are left for settle.
error::Result<std::vector<Event>> EventReader::read_ready() {
    std::vector<Event> out;
    take_resize_event(out);
    // Only what is ready now; a large paste arrives over several calls.
    for (int rounds = 0; rounds < 64; ++rounds) {
        pollfd p{in_fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        // An interrupted poll still uses up one of the 64 rounds, so the loop stays bounded.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error::fail(fs::io_error(errno));
        if (n == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
        auto more = read_chunk();
        if (!more) return error::fail(more.error());
        if (!*more) {
            // End of input is an error only when nothing has been collected. At this point out can
            // hold only a resize event, because parsed events are drained after the loop.
            if (out.empty()) return error::fail(error::KrelError::from_message("terminal input ended"));
            break;
        }
    }
    while (auto e = parser_.next()) out.push_back(std::move(*e));
    return out;
}

// Returns nullopt when nothing waits to be settled, and zero when the time-out has passed.
// Otherwise it returns the time left, for use as a poll timeout.
std::optional<std::chrono::milliseconds> EventReader::pending_timeout() const {
    if (!parser_.has_bytes_to_settle()) return std::nullopt;
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_byte_);
    if (since >= EventParser::kEscTimeout) return std::chrono::milliseconds(0);
    return EventParser::kEscTimeout - since;
}

std::vector<Event> EventReader::settle() {
    std::vector<Event> out;
    // Unfinished bytes are flushed only once their time-out has fully passed. Everything queued is
    // returned, including events left over from earlier reads.
    if (auto t = pending_timeout(); t && t->count() == 0) parser_.flush_timeout();
    while (auto e = parser_.next()) out.push_back(std::move(*e));
    return out;
}

}  // namespace quorral_utils::tui
