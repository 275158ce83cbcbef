#include "quorral_utils/tui/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {
namespace {

inline std::uint16_t symbol_width(const Symbol& s) { return s.width(); }

}  // namespace

void Symbol::assign_measured(std::string_view s) { assign_long(s, s.empty() ? 0 : unicode::grapheme_width(s)); }

void Symbol::assign_long(std::string_view s, std::uint16_t width) {
    std::size_t n = s.size();
    if (n > kCapacity) {
        // Cut at a character boundary.
        n = kCapacity;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buf_, s.data(), n);
    std::memset(buf_ + n, 0, kCapacity - n);
    len_ = static_cast<std::uint8_t>(n);
    width_ = static_cast<std::uint8_t>(width > 2 ? 2 : width);
}

std::ostream& operator<<(std::ostream& os, const Symbol& s) { return os << s.view(); }

Buffer Buffer::empty(Rect area) { return filled(area, Cell{}); }

Buffer Buffer::filled(Rect area, const Cell& cell) {
    Buffer b;
    b.area_ = area;
    b.content_.assign(area.area(), cell);
    return b;
}

Buffer Buffer::with_lines(const std::vector<std::string>& lines) {
    std::size_t width = 0;
    for (const auto& l : lines) width = std::max(width, unicode::display_width(l));
    Buffer b = empty(Rect::make(0, 0, clamp_u16(width), clamp_u16(lines.size())));
    for (std::size_t y = 0; y < lines.size() && y < 0xFFFF; ++y) {
        b.set_string(0, static_cast<std::uint16_t>(y), lines[y], Style{});
    }
    return b;
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
    if (!area_.contains({x, y})) return {x, y};
    std::size_t remaining = std::min<std::size_t>(sat_sub(area_.right(), x), max_width);
    Cell* row = &content_[index_of(area_.x, y)] - area_.x;
    // Writing over the right half of a wide cluster breaks that cluster: blank it, so the
    // buffer never holds two clusters claiming the same cell.
    if (x > area_.x && symbol_width(row[x - 1].symbol) > 1 && !text.empty()) row[x - 1].set_symbol(" ");
    bool stop = false;
    unicode::for_each_grapheme(text, [&](std::string_view g, std::uint16_t w) {
        if (stop || w == 0) return;
        if (w > remaining) {
            stop = true;
            return;
        }
        remaining -= w;
        row[x].symbol.assign(g, w);
        row[x].set_style(style);
        const std::uint16_t end = static_cast<std::uint16_t>(x + w);
        ++x;
        while (x < end) row[x++].reset();
    });
    return {x, y};
}

Position Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width) {
    return set_stringn(x, y, span.content, max_width, span.style);
}

Position Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width) {
    std::uint16_t remaining = max_width;
    for (const auto& span : line.spans) {
        if (remaining == 0) break;
        const Position p = set_stringn(x, y, span.content, remaining, line.style.patch(span.style));
        remaining = sat_sub(remaining, sat_sub(p.x, x));
        x = p.x;
    }
    return {x, y};
}

void Buffer::set_style(Rect area, const Style& style) {
    if (style == Style{}) return;  // sets nothing
    const Rect r = area.intersection(area_);
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        for (std::uint16_t x = r.left(); x < r.right(); ++x) content_[index_of(x, y)].set_style(style);
    }
}

void Buffer::resize(Rect area) {
    area_ = area;
    content_.assign(area.area(), Cell{});
}

void Buffer::reset() { std::fill(content_.begin(), content_.end(), Cell{}); }

void Buffer::merge(const Buffer& other) {
    const Rect u = area_.union_with(other.area_);
    if (u != area_) {
        Buffer grown = empty(u);
        for (std::size_t i = 0; i < content_.size(); ++i) {
            const Position p = pos_of(i);
            grown.content_[grown.index_of(p.x, p.y)] = std::move(content_[i]);
        }
        *this = std::move(grown);
    }
    for (std::size_t i = 0; i < other.content_.size(); ++i) {
        const Position p = other.pos_of(i);
        content_[index_of(p.x, p.y)] = other.content_[i];
    }
}

namespace {

template <bool kClear>
void diff_cells(const std::vector<Cell>& prev_cells, const Buffer& next, std::vector<CellUpdate>& out) {
    out.clear();
    const auto& cells = next.content();
    const std::size_t n = std::min(prev_cells.size(), cells.size());
    const Cell* prev_data = prev_cells.data();
    std::uint16_t invalidated = 0;  // cells still to redraw after a wide cluster went away
    std::uint16_t to_skip = 0;      // cells hidden behind the current wide cluster
    for (std::size_t i = 0; i < n; ++i) {
        const Cell& cur = cells[i];
        const Cell& prev = prev_data[i];
        if (to_skip == 0 && (invalidated > 0 || !(cur == prev))) {
            const Position p = next.pos_of(i);
            out.push_back({p.x, p.y, &cur});
        }
        const std::uint16_t wc = cur.symbol.width();
        const std::uint16_t wp = prev.symbol.width();
        to_skip = sat_sub(wc, 1);
        invalidated = sat_sub(std::max({wc, wp, invalidated}), 1);
        if constexpr (kClear) const_cast<Cell&>(prev) = Cell{};
    }
}

}  // namespace

void Buffer::diff_into(const Buffer& next, std::vector<CellUpdate>& out) const {
    diff_cells<false>(content_, next, out);
}

void Buffer::diff_into_and_clear(const Buffer& next, std::vector<CellUpdate>& out) {
    diff_cells<true>(content_, next, out);
    // Cells past the shorter of the two (areas that differ) are blanked too.
    for (std::size_t i = std::min(content_.size(), next.content().size()); i < content_.size(); ++i)
        content_[i] = Cell{};
}

std::vector<CellUpdate> Buffer::diff(const Buffer& next) const {
    std::vector<CellUpdate> out;
    diff_into(next, out);
    return out;
}

std::vector<std::string> Buffer::to_lines() const {
    std::vector<std::string> lines;
    if (area_.width == 0) return std::vector<std::string>(area_.height);
    std::string row;
    std::uint16_t skip = 0;
    for (std::size_t i = 0; i < content_.size(); ++i) {
        if (skip > 0) {
            --skip;
        } else {
            row += content_[i].symbol.view();
            skip = sat_sub(symbol_width(content_[i].symbol), 1);
        }
        if ((i + 1) % area_.width == 0) {
            lines.push_back(std::move(row));
            row.clear();
            skip = 0;
        }
    }
    return lines;
}

}  // namespace quorral_utils::tui
