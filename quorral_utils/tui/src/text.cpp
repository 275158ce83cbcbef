/*
 * Builds ready-made Lines for common screen elements and shortens text to a row budget. The line
 * builders colour their spans from a theme or from colours the caller passes. truncate_to_lines
 * measures rows with word_wrap in trimming mode via rows_trimmed. When the text needs too many
 * rows, it repeatedly trims trailing white space, drops the last word and appends " ..." until the
 * result fits.
 */
#include "quorral_utils/tui/text.hpp"

#include "quorral_utils/tui/unicode.hpp"
#include "quorral_utils/tui/wrap.hpp"

namespace quorral_utils::tui::text {

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

Style fg(Color c) { return Style{}.with_fg(c); }

// Byte offset where the last character of `s` starts.
std::size_t last_char_start(std::string_view s) { return unicode::prev_char_start(s, s.size()); }

// Unicode White_Space of the character starting at `p`; `len` receives its length.
bool white_space_at(std::string_view s, std::size_t p, std::size_t& len) {
    const unicode::Decoded d = unicode::decode(s, p);
    len = d.length;
    return d.valid && unicode::is_white_space(d.code_point);
}

std::string_view trim_end_white(std::string_view s) {
    // Stops at the first character that is not valid white space, so an invalid byte at the end is
    // never trimmed.
    while (!s.empty()) {
        std::size_t p = last_char_start(s), len = 0;
        if (!white_space_at(s, p, len)) break;
        s = s.substr(0, p);
    }
    return s;
}

std::size_t rows_trimmed(std::string_view s, std::uint16_t width) { return wrapped_line_count(Text(s), width, true); }

}  // namespace

Line separator_line(std::uint16_t width, const theme::Theme& theme) {
    return Line(Span(repeat("─", width), fg(theme.surface)));
}

Line hint_line(std::string_view text, const theme::Theme& theme) {
    return Line(Span("  " + std::string(text), fg(theme.dim)));
}

Line space_between_line(std::string_view left, std::string_view right, Color left_color, Color right_color,
                        std::uint16_t width, bool left_bold, bool right_bold) {
    // Counts characters, not display widths, and saturates at zero. With width 20, "abc" and "xy"
    // get 15 blanks; if both sides together exceed the width, there are none.
    std::size_t blanks =
        sat_sub(sat_sub(width, clamp_u16(unicode::char_count(left))), clamp_u16(unicode::char_count(right)));
    Style ls = fg(left_color), rs = fg(right_color);
    if (left_bold) ls = ls.add(Modifier::Bold);
    if (right_bold) rs = rs.add(Modifier::Bold);
    Line line;
    line.spans.emplace_back(std::string(left), ls);
    line.spans.emplace_back(std::string(blanks, ' '));
    line.spans.emplace_back(std::string(right), rs);
    return line;
}

// Splits text into bracketed key spans and plain spans. "Press [q] to quit" gives "Press " in text
// colour, "[q]" in key colour and " to quit" in text colour; an unclosed "[" and what follows stay
// plain.
Line help_line(std::string_view text, Color key_color, Color text_color) {
    Line line;
    while (!text.empty()) {
        auto open = text.find('[');
        // When the text starts with "[", no empty plain span is added before the key.
        if (open != 0) {
            line.spans.emplace_back(std::string(text.substr(0, open)), fg(text_color));
            if (open == std::string_view::npos) break;
            text.remove_prefix(open);
        }
        auto close = text.find(']');
        if (close == std::string_view::npos) {
            line.spans.emplace_back(std::string(text), fg(text_color));
            break;
        }
        line.spans.emplace_back(std::string(text.substr(0, close + 1)), fg(key_color));
        text.remove_prefix(close + 1);
    }
    return line;
}

std::string truncate_to_lines(std::string_view text, std::uint16_t width, std::size_t max_lines) {
    if (width == 0 || max_lines == 0) return {};
    // Text that already fits is returned as is, without the marker.
    if (rows_trimmed(text, width) <= max_lines) return std::string(text);
    std::string_view c = text;
    while (true) {
        std::string_view t = trim_end_white(c);
        std::string candidate = std::string(t) + " ...";
        if (rows_trimmed(candidate, width) <= max_lines) return candidate;
        // Drop the last word, or the last character of a text without white space.
        std::size_t last_ws = std::string_view::npos;
        // Finds where the last white-space character of the trimmed candidate starts.
        for (std::size_t p = 0, len = 0; p < t.size(); p += len)
            if (white_space_at(t, p, len)) last_ws = p;
        if (last_ws == std::string_view::npos) {
            if (t.empty()) return {};
            // Without white space, one character is dropped per round, so an unbroken word is cut
            // down character by character.
            c = t.substr(0, last_char_start(t));
            if (c.empty()) return {};
        } else if (last_ws == 0) {
            return {};
        } else {
            c = t.substr(0, last_ws);
        }
    }
}

}  // namespace quorral_utils::tui::text
