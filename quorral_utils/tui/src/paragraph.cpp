#include "quorral_utils/tui/paragraph.hpp"

#include <algorithm>

#include "quorral_utils/tui/unicode.hpp"
#include "quorral_utils/tui/wrap.hpp"

namespace quorral_utils::tui {
namespace {

// The run of printable ASCII bytes from i on that are clusters of their own, one column
// each (as cluster_at takes them): the last byte is left out when a non-ASCII byte follows,
// which it may join.
inline std::size_t ascii_run(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) - 0x20u < 0x5Fu) ++j;
    if (j > i && j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) --j;
    return j - i;
}

// Each shown line cut at the width exactly as truncate_lines cuts it (clusters wider than
// the area are left out, the line ends at the first cluster that no longer fits), drawn
// straight from the spans: no cluster lists, runs of ASCII written as runs, and lines that
// do not show are not looked at.
void draw_truncated(const Text& text, Alignment default_alignment, std::uint16_t scroll, Rect inner, Buffer& buf) {
    const std::uint16_t width = inner.width;
    for (std::size_t i = scroll; i < text.lines.size() && i - scroll < inner.height; ++i) {
        const Line& line = text.lines[i];
        const auto y = static_cast<std::uint16_t>(inner.y + (i - scroll));
        // A line's own style covers its whole row (a header's background spans the screen).
        buf.set_style(Rect{inner.x, y, inner.width, 1}, line.style);
        const Style line_style = text.style.patch(line.style);
        // Calls cluster(text, width, style) for each other cluster the cut keeps and
        // run(bytes, count, style) for runs of one-column ASCII; returns the width kept.
        const auto kept = [&](auto&& cluster, auto&& run) {
            std::uint16_t used = 0;
            for (const Span& span : line.spans) {
                const Style style = line_style.patch(span.style);
                const std::string_view s = span.content;
                for (std::size_t at = 0; at < s.size();) {
                    if (const std::size_t n = ascii_run(s, at); n > 0) {
                        const std::size_t k = std::min<std::size_t>(n, width - used);
                        run(s.data() + at, k, style);
                        used = static_cast<std::uint16_t>(used + k);
                        if (k < n) return used;  // the line is full
                        at += n;
                        continue;
                    }
                    const unicode::Cluster c = unicode::cluster_at(s, at);
                    at += c.length;
                    if (c.width > width) continue;
                    if (used + c.width > width) return used;
                    used = static_cast<std::uint16_t>(used + c.width);
                    cluster(c.text, c.width, style);
                }
            }
            return used;
        };
        const Alignment a = line.alignment.value_or(text.alignment.value_or(default_alignment));
        std::uint16_t x = inner.x;
        if (a != Alignment::Left) {
            const std::uint16_t w = kept([](std::string_view, std::uint16_t, const Style&) {},
                                         [](const char*, std::size_t, const Style&) {});
            x = sat_add(x, line_offset(w, width, a));
        }
        kept(
            [&](std::string_view g, std::uint16_t w, const Style& style) {
                if (w == 0) return;
                if (w == 1) {
                    if (Cell* c = buf.cell(x, y)) {
                        c->symbol.assign(g, 1);
                        c->set_style(style);
                    }
                } else {
                    buf.put_cluster(x, y, g, w, style);
                }
                x = sat_add(x, w);
            },
            [&](const char* bytes, std::size_t k, const Style& style) {
                if (k == 0) return;
                const std::size_t last = std::size_t{x} + k - 1;
                Cell* first = buf.cell(x, y);
                if (first && last <= 0xFFFF && buf.stores(static_cast<std::uint16_t>(last), y)) {
                    // The whole run lies in one stored row: its cells are consecutive.
                    for (std::size_t j = 0; j < k; ++j) {
                        first[j].symbol.assign(std::string_view(bytes + j, 1), 1);
                        first[j].set_style(style);
                    }
                    x = static_cast<std::uint16_t>(std::min<std::size_t>(last + 1, 0xFFFF));
                    return;
                }
                for (std::size_t j = 0; j < k; ++j) {
                    if (Cell* c = buf.cell(x, y)) {
                        c->symbol.assign(std::string_view(bytes + j, 1), 1);
                        c->set_style(style);
                    }
                    x = sat_add(x, 1);
                }
            });
    }
}

}  // namespace

std::size_t Paragraph::line_count(std::uint16_t width) const {
    if (width < 1) return 0;
    std::size_t extra = 0;
    if (block_) {
        extra += has(block_->get_borders(), Borders::Top) ? 1 : 0;
        extra += has(block_->get_borders(), Borders::Bottom) ? 1 : 0;
    }
    const std::size_t rows = wrap_ ? wrapped_line_count(text_, width, wrap_->trim) : text_.height();
    return rows + extra;
}

std::size_t Paragraph::line_width() const {
    std::size_t extra = 0;
    if (block_) {
        extra += has(block_->get_borders(), Borders::Left) ? 1 : 0;
        extra += has(block_->get_borders(), Borders::Right) ? 1 : 0;
    }
    return text_.width() + extra;
}

void Paragraph::render(Rect area, Buffer& buf) const {
    const Rect whole = area.intersection(buf.area());
    if (whole.is_empty()) return;
    buf.set_style(whole, style_);
    Rect inner = whole;
    if (block_) {
        block_->render(whole, buf);
        inner = block_->inner(whole);
    }
    if (inner.is_empty()) return;
    if (!wrap_) {
        draw_truncated(text_, alignment_, scroll_, inner, buf);
        return;
    }
    const auto rows = wrap_
                          ? word_wrap(text_, inner.width, wrap_->trim, alignment_, std::size_t{scroll_} + inner.height)
                          : truncate_lines(text_, inner.width, alignment_);
    for (std::size_t i = scroll_; i < rows.size() && i - scroll_ < inner.height; ++i) {
        const WrappedLine& row = rows[i];
        const auto y = static_cast<std::uint16_t>(inner.y + (i - scroll_));
        // A line's own style covers its whole row (a header's background spans the screen).
        if (row.source_line < text_.lines.size())
            buf.set_style(Rect{inner.x, y, inner.width, 1}, text_.lines[row.source_line].style);
        std::uint16_t x = sat_add(inner.x, line_offset(row.width, inner.width, row.alignment));
        for (const auto& g : row.graphemes) {
            if (g.width == 0) continue;
            if (g.width == 1) {
                if (Cell* c = buf.cell(x, y)) {
                    c->symbol.assign(g.symbol, 1);
                    c->set_style(g.style);
                }
            } else {
                buf.put_cluster(x, y, g.symbol, g.width, g.style);
            }
            x = sat_add(x, g.width);
        }
    }
}

}  // namespace quorral_utils::tui
