// The state side of the editable fields: editing operations and the line model.
#include <algorithm>

#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui::input {

namespace {

std::size_t prev_boundary(std::string_view s, std::size_t cursor) { return unicode::prev_char_start(s, cursor); }

// Advances by the length decode reports at the cursor, which covers one code point, not a whole
// grapheme cluster.
std::size_t next_boundary(std::string_view s, std::size_t cursor) { return cursor + unicode::decode(s, cursor).length; }

// Keeps only the low 16 bits of n.
std::uint16_t cut_u16(std::size_t n) { return static_cast<std::uint16_t>(n); }

// A cluster is white space when it is one White_Space character (or CR LF).
bool white_cluster(std::string_view g) {
    if (g == "\r\n") return true;
    const unicode::Decoded d = unicode::decode(g, 0);
    return d.valid && d.length == g.size() && unicode::is_white_space(d.code_point);
}

}  // namespace

bool is_white_space(char32_t c) { return unicode::is_white_space(c); }

// Word wrapping by display columns: a wide character takes two columns of the line, so a
// field shows as many characters per row as fit on the screen.
std::vector<std::size_t> compute_line_breaks(std::string_view text, std::uint16_t width) {
    // Returns the byte offsets where display lines start, always beginning with 0; width 0 gives
    // just that one line. Blanks after a word are held in pending_ws until the next word ends. At
    // a break, held blanks that still fit end the old line. The new line begins at the first blank
    // that does not fit, at the word being built, or just after a dropped blank. Example: width 5
    // and "ab cd ef" give {0, 6}, because the blank at byte 5 overflows, is dropped, and "ef"
    // starts the second line.
    std::vector<std::size_t> starts{0};
    if (width == 0) return starts;
    struct Blank {
        std::size_t at;
        std::uint16_t w;
    };
    std::size_t line_width = 0;
    std::vector<Blank> pending_ws;  // white space not yet placed
    std::size_t ws_front = 0;       // dropped from the front of pending_ws
    std::size_t ws_width = 0;       // columns of pending_ws from ws_front on
    std::size_t word_width = 0, word_start = 0;
    bool word_any = false;
    bool prev_non_ws = false;
    auto clear_pending = [&] {
        pending_ws.clear();
        ws_front = 0;
        ws_width = 0;
        word_width = 0;
        word_any = false;
    };

    for (std::size_t p = 0, n = 0; p < text.size(); p += n) {
        std::uint16_t w = 0;
        n = unicode::next_grapheme(text, p, w);
        const std::string_view g = text.substr(p, n);
        // A cluster ending in LF forces a break just after it, and discards the held blanks and
        // the partial word.
        if (g.back() == '\n') {
            starts.push_back(p + n);
            line_width = 0;
            clear_pending();
            prev_non_ws = false;
            continue;
        }
        const bool ws = white_cluster(g);
        // A blank after a word commits that word, and the blanks before it, to the line. On an
        // empty line, held content that would overflow is committed too. The check below then
        // breaks at the current cluster, so an overlong word is cut where it stops fitting.
        if ((ws && prev_non_ws) || (line_width == 0 && ws_width + word_width + w > width)) {
            line_width += ws_width + word_width;
            clear_pending();
        }
        const std::size_t used = line_width + ws_width + word_width;
        // A cluster wider than the whole field stays on an otherwise empty line.
        if (used + w > width && used > 0) {
            // Room is what the committed content leaves on this line, and held blanks that fit
            // into it stay at the end of this line.
            std::size_t room = width > line_width ? width - line_width : 0;
            while (ws_front < pending_ws.size() && pending_ws[ws_front].w <= room) {
                room -= pending_ws[ws_front].w;
                ws_width -= pending_ws[ws_front].w;
                ++ws_front;
            }
            std::size_t next;
            if (ws_front < pending_ws.size())
                next = pending_ws[ws_front].at;
            else if (word_any)
                next = word_start;
            else if (ws)
                next = p + n;
            else
                next = p;
            starts.push_back(next);
            line_width = 0;
            // A blank that caused the break, with no held blanks left to carry over, is dropped at
            // the line end and takes no space on the new line.
            if (ws && ws_front == pending_ws.size()) {
                prev_non_ws = false;
                continue;
            }
        }
        if (ws) {
            pending_ws.push_back({p, w});
            ws_width += w;
        } else {
            if (!word_any) word_start = p;
            word_any = true;
            word_width += w;
        }
        prev_non_ws = !ws;
    }
    return starts;
}

VisualPosition cursor_visual_position(std::string_view text, std::size_t cursor,
                                      const std::vector<std::size_t>& line_starts) {
    // The line is the last one whose start is at or before the cursor. The column is the display
    // width from that start to the cursor, with the cursor clamped to the text length.
    VisualPosition pos;
    for (std::size_t i = 0; i < line_starts.size(); ++i)
        if (line_starts[i] <= cursor) pos.line = i;
    std::size_t start = line_starts.empty() ? 0 : line_starts[pos.line];
    cursor = std::min(cursor, text.size());
    if (start < cursor) pos.column = unicode::display_width(text.substr(start, cursor - start));
    return pos;
}

// ---- shared editing on a byte string -------------------------------------------

namespace {

// Value needs only insert and erase by byte offset, so both input states share this code. The
// cursor moves past every byte of the encoded character.
template <class Value>
void insert_at_cursor(Value& value, std::size_t& cursor, char32_t c) {
    std::string bytes = unicode::encode(c);
    value.insert(cursor, bytes);
    cursor += bytes.size();
}

template <class Value>
void delete_before_cursor(Value& value, std::size_t& cursor, std::string_view view) {
    if (cursor == 0) return;
    std::size_t start = prev_boundary(view, cursor);
    value.erase(start, cursor - start);
    cursor = start;
}

}  // namespace

// Callable only on an rvalue, and puts the cursor at the end of the new value.
TextInputState TextInputState::with_value(std::string_view v) && {
    value.assign(v);
    cursor = value.size();
    return std::move(*this);
}

void TextInputState::insert_char(char32_t c) {
    // The cursor is clamped first, so a cursor set past the value inserts at the end.
    cursor = std::min(cursor, value.size());
    insert_at_cursor(value, cursor, c);
}

void TextInputState::delete_char() {
    cursor = std::min(cursor, value.size());
    delete_before_cursor(value, cursor, value);
}

void TextInputState::move_left() {
    // The cursor is clamped before stepping back, so a cursor past the end moves to the last code
    // point start.
    if (cursor > 0) cursor = prev_boundary(value, std::min(cursor, value.size()));
}

void TextInputState::move_right() {
    if (cursor < value.size()) cursor = next_boundary(value, cursor);
}

SecureTextInputState SecureTextInputState::new_unmasked(std::string placeholder_text) {
    SecureTextInputState s(std::move(placeholder_text));
    // Characters then show as typed, and display_text returns the value itself.
    s.masked = false;
    return s;
}

void SecureTextInputState::clear() {
    value.wipe();
    cursor = 0;
}

void SecureTextInputState::insert_char(char32_t c) {
    cursor = std::min(cursor, value.size());
    insert_at_cursor(value, cursor, c);
}

void SecureTextInputState::delete_char() {
    cursor = std::min(cursor, value.size());
    delete_before_cursor(value, cursor, value.view());
}

void SecureTextInputState::move_left() {
    if (cursor > 0) cursor = prev_boundary(value.view(), std::min(cursor, value.size()));
}

void SecureTextInputState::move_right() {
    if (cursor < value.size()) cursor = next_boundary(value.view(), cursor);
}

std::string SecureTextInputState::display_text() const {
    // Shows one '*' per code point, so the masked text reveals only the character count.
    if (masked) return std::string(unicode::char_count(value.view()), '*');
    return std::string(value.view());
}

std::size_t SecureTextInputState::display_cursor() const {
    std::size_t c = std::min(cursor, value.size());
    // In masked mode each character is a single star byte. So the number of characters before the
    // cursor is the cursor's byte offset into display_text.
    return masked ? unicode::char_count(value.view().substr(0, c)) : c;
}

void SecureTextInputState::move_up() { move_vertical(true); }
void SecureTextInputState::move_down() { move_vertical(false); }

void SecureTextInputState::move_vertical(bool up) {
    if (width == 0) return;
    // Work on the value itself when it is shown in clear, so no extra copy of it is made.
    std::string stars = masked ? display_text() : std::string();
    std::string_view d = masked ? std::string_view(stars) : value.view();
    auto starts = compute_line_breaks(d, width);
    auto pos = cursor_visual_position(d, display_cursor(), starts);
    // Nothing moves up from the first line or down from the last line.
    if (up && pos.line == 0) return;
    if (!up && pos.line + 1 >= starts.size()) return;
    std::size_t target = up ? pos.line - 1 : pos.line + 1;
    std::size_t start = starts[target];
    std::size_t end = target + 1 < starts.size() ? starts[target + 1] : d.size();
    // The same display column on the target line, not past its end.
    std::size_t p = start, col = 0;
    while (p < end) {
        std::uint16_t w = 0;
        const std::size_t n = unicode::next_grapheme(d, p, w);
        // Walks whole grapheme clusters and stops before one that would pass the cursor's column,
        // so a wide character that crosses that column leaves the cursor before it.
        if (col + w > pos.column) break;
        col += w;
        p += n;
    }
    // In masked mode p is an index into the stars, which equals a character index, so it is turned
    // back into a byte offset in the value.
    cursor = masked ? unicode::char_to_byte(value.view(), p) : p;
    ensure_cursor_visible();
}

void SecureTextInputState::ensure_cursor_visible() {
    if (width == 0 || height == 0) return;
    std::string stars = masked ? display_text() : std::string();
    std::string_view d = masked ? std::string_view(stars) : value.view();
    auto starts = compute_line_breaks(d, width);
    line_count = cut_u16(starts.size());
    viewport_height = height;
    std::uint16_t last = line_count > height ? line_count - height : 0;
    if (scroll > last) scroll = last;
    std::size_t line = cursor_visual_position(d, display_cursor(), starts).line;
    if (line < scroll) {
        scroll = cut_u16(line);
    } else if (line + 1 > static_cast<std::size_t>(height) + scroll) {
        scroll = static_cast<std::uint16_t>(std::min<std::size_t>(line + 1 - height, last));
    }
}

}  // namespace quorral_utils::tui::input
