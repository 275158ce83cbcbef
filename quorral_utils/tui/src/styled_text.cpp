/*
 * Renders styled text at three levels. A Span is one run of content with one style, a Line is a
 * sequence of spans with an optional alignment, and a Text is a list of lines with a default
 * alignment. Each render first clips its area to the buffer and returns if nothing is left. Text
 * paints its style over the whole area, then gives each line a one-row rectangle. Line paints its
 * own style over that row and writes its spans at an offset chosen by alignment. Widths are
 * display widths of the content, not byte counts.
 */
#include "quorral_utils/tui/styled_text.hpp"

#include <algorithm>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {

std::size_t Span::width() const { return unicode::display_width(content); }

void Span::render(Rect area, Buffer& buf) const {
    const Rect r = area.intersection(buf.area());
    if (r.is_empty()) return;
    buf.set_stringn(r.x, r.y, content, r.width, style);
}

std::size_t Line::width() const {
    std::size_t w = 0;
    for (const auto& s : spans) w += s.width();
    return w;
}

std::string Line::plain() const {
    std::string out;
    for (const auto& s : spans) out += s.content;
    return out;
}

void Line::render(Rect area, Buffer& buf) const {
    const Rect r = area.intersection(buf.area());
    if (r.is_empty()) return;
    buf.set_style(Rect{r.x, r.y, r.width, 1}, style);
    const std::uint16_t w = clamp_u16(width());
    // An offset is computed only when the line is narrower than the row; a line at least as wide
    // starts at the left edge and is cut to the row width.
    const std::uint16_t off = w >= r.width ? 0 : line_offset(w, r.width, alignment.value_or(Alignment::Left));
    buf.set_line(sat_add(r.x, off), r.y, *this, sat_sub(r.width, off));
}

Text::Text(std::string_view text) {
    // Empty input still yields one empty line. Otherwise a trailing newline adds none: for "a\n",
    // the first pass gives "a", start becomes 2, and the loop ends.
    if (text.empty()) {
        lines.emplace_back(std::string{});
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view piece = text.substr(start, end - start);
        // A carriage return is dropped only before a newline. So "a\r\nb" gives "a" and "b", while
        // a final "\r" with no newline after it is kept.
        if (!piece.empty() && piece.back() == '\r' && nl != std::string_view::npos) piece.remove_suffix(1);
        lines.emplace_back(piece);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::size_t Text::width() const {
    std::size_t w = 0;
    for (const auto& l : lines) w = std::max(w, l.width());
    return w;
}

void Text::render(Rect area, Buffer& buf) const {
    const Rect r = area.intersection(buf.area());
    if (r.is_empty()) return;
    buf.set_style(r, style);
    for (std::size_t i = 0; i < lines.size() && i < r.height; ++i) {
        // The line is copied so the text's alignment fills in only where the line has none, and
        // the stored line stays unchanged. Lines past the area's height are never drawn.
        Line line = lines[i];
        if (!line.alignment) line.alignment = alignment;
        line.render(Rect{r.x, static_cast<std::uint16_t>(r.y + i), r.width, 1}, buf);
    }
}

}  // namespace quorral_utils::tui
