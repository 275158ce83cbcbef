#include "quorral_utils/tui/paragraph.hpp"

#include <algorithm>

#include "quorral_utils/tui/unicode.hpp"
#include "quorral_utils/tui/wrap.hpp"

namespace quorral_utils::tui {
namespace {

// Each shown line cut at the width exactly as truncate_lines cuts it (clusters wider than
// the area are left out, the line ends at the first cluster that no longer fits), drawn
// straight from the spans: no cluster lists, and lines that do not show are not looked at.
void draw_truncated(const Text& text, Alignment default_alignment, std::uint16_t scroll, Rect inner, Buffer& buf) {
    const std::uint16_t width = inner.width;
    for (std::size_t i = scroll; i < text.lines.size() && i - scroll < inner.height; ++i) {
        const Line& line = text.lines[i];
        const auto y = static_cast<std::uint16_t>(inner.y + (i - scroll));
        // A line's own style covers its whole row (a header's background spans the screen).
        buf.set_style(Rect{inner.x, y, inner.width, 1}, line.style);
        const Style line_style = text.style.patch(line.style);
        // Calls fn(cluster, width, style) for the clusters the cut keeps; returns their width.
        const auto kept = [&](auto&& fn) {
            std::uint16_t used = 0;
            bool full = false;
            for (const Span& span : line.spans) {
                const Style style = line_style.patch(span.style);
                unicode::visit_graphemes(span.content, [&](std::string_view g, std::uint16_t w, std::size_t) {
                    if (w > width) return true;
                    if (used + w > width) {
                        full = true;
                        return false;
                    }
                    used = static_cast<std::uint16_t>(used + w);
                    fn(g, w, style);
                    return true;
                });
                if (full) break;
            }
            return used;
        };
        const Alignment a = line.alignment.value_or(text.alignment.value_or(default_alignment));
        std::uint16_t x = inner.x;
        if (a != Alignment::Left)
            x = sat_add(x, line_offset(kept([](std::string_view, std::uint16_t, const Style&) {}), width, a));
        kept([&](std::string_view g, std::uint16_t w, const Style& style) {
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
