// The state side of the editable fields: editing operations and the line model.
#include <algorithm>

#include "quorral_utils/tui/input.hpp"

namespace quorral_utils::tui::input {

namespace {

// Decodes the character starting at `p`; `len` receives its byte length.
// Malformed bytes count as one character each so offsets always advance.
char32_t decode_at(std::string_view s, std::size_t p, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[p]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (p + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        auto cb = static_cast<unsigned char>(s[p + i]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return b;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = n;
    return c;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string encode_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::size_t prev_boundary(std::string_view s, std::size_t cursor) {
    std::size_t p = cursor - 1;
    while (p > 0 && is_continuation(s[p])) --p;
    return p;
}

std::size_t next_boundary(std::string_view s, std::size_t cursor) {
    std::size_t len = 1;
    decode_at(s, cursor, len);
    return cursor + len;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t p = 0, len = 0; p < s.size(); p += len, ++n) decode_at(s, p, len);
    return n;
}

// Byte offset of the character with index `index` (the end when past it).
std::size_t byte_of_char(std::string_view s, std::size_t index) {
    std::size_t p = 0, len = 0;
    for (std::size_t i = 0; i < index && p < s.size(); ++i, p += len) decode_at(s, p, len);
    return p;
}

std::uint16_t cut_u16(std::size_t n) { return static_cast<std::uint16_t>(n); }

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::size_t> compute_line_breaks(std::string_view text, std::uint16_t width) {
    std::vector<std::size_t> starts{0};
    if (width == 0) return starts;
    std::size_t line_width = 0;
    std::vector<std::size_t> pending_ws;  // offsets of whitespace characters not yet placed
    std::size_t ws_front = 0;             // dropped from the front of pending_ws
    std::size_t word_count = 0, word_start = 0;
    bool prev_non_ws = false;
    auto ws_count = [&] { return pending_ws.size() - ws_front; };
    auto clear_pending = [&] {
        pending_ws.clear();
        ws_front = 0;
        word_count = 0;
    };

    for (std::size_t p = 0, n = 0; p < text.size(); p += n) {
        char32_t c = decode_at(text, p, n);
        if (c == U'\n') {
            starts.push_back(p + 1);
            line_width = 0;
            clear_pending();
            prev_non_ws = false;
            continue;
        }
        bool ws = is_white_space(c);
        if ((ws && prev_non_ws) || (line_width == 0 && ws_count() + word_count + 1 > width)) {
            line_width += ws_count() + word_count;
            clear_pending();
        }
        if (line_width >= width || line_width + ws_count() + word_count >= width) {
            std::size_t room = width > line_width ? width - line_width : 0;
            ws_front += std::min(room, ws_count());
            std::size_t next;
            if (ws_count() > 0)
                next = pending_ws[ws_front];
            else if (word_count > 0)
                next = word_start;
            else if (ws)
                next = p + n;
            else
                next = p;
            starts.push_back(next);
            line_width = 0;
            if (ws && ws_count() == 0) {
                prev_non_ws = false;
                continue;
            }
        }
        if (ws) {
            pending_ws.push_back(p);
        } else {
            if (word_count == 0) word_start = p;
            ++word_count;
        }
        prev_non_ws = !ws;
    }
    return starts;
}

VisualPosition cursor_visual_position(std::string_view text, std::size_t cursor,
                                      const std::vector<std::size_t>& line_starts) {
    VisualPosition pos;
    for (std::size_t i = 0; i < line_starts.size(); ++i)
        if (line_starts[i] <= cursor) pos.line = i;
    std::size_t start = line_starts.empty() ? 0 : line_starts[pos.line];
    cursor = std::min(cursor, text.size());
    if (start < cursor) pos.column = char_count(text.substr(start, cursor - start));
    return pos;
}

// ---- shared editing on a byte string -------------------------------------------

namespace {

template <class Value>
void insert_at_cursor(Value& value, std::size_t& cursor, char32_t c) {
    std::string bytes = encode_utf8(c);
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

TextInputState TextInputState::with_value(std::string_view v) && {
    value.assign(v);
    cursor = value.size();
    return std::move(*this);
}

void TextInputState::insert_char(char32_t c) {
    cursor = std::min(cursor, value.size());
    insert_at_cursor(value, cursor, c);
}

void TextInputState::delete_char() {
    cursor = std::min(cursor, value.size());
    delete_before_cursor(value, cursor, value);
}

void TextInputState::move_left() {
    if (cursor > 0) cursor = prev_boundary(value, std::min(cursor, value.size()));
}

void TextInputState::move_right() {
    if (cursor < value.size()) cursor = next_boundary(value, cursor);
}

SecureTextInputState SecureTextInputState::new_unmasked(std::string placeholder_text) {
    SecureTextInputState s(std::move(placeholder_text));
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
    if (masked) return std::string(char_count(value.view()), '*');
    return std::string(value.view());
}

std::size_t SecureTextInputState::display_cursor() const {
    std::size_t c = std::min(cursor, value.size());
    return masked ? char_count(value.view().substr(0, c)) : c;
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
    if (up && pos.line == 0) return;
    if (!up && pos.line + 1 >= starts.size()) return;
    std::size_t target = up ? pos.line - 1 : pos.line + 1;
    std::size_t start = starts[target];
    std::size_t end = target + 1 < starts.size() ? starts[target + 1] : d.size();
    std::size_t p = start;
    for (std::size_t i = 0, len = 0; i < pos.column && p < end; ++i, p += len) decode_at(d, p, len);
    cursor = masked ? byte_of_char(value.view(), p) : p;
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
