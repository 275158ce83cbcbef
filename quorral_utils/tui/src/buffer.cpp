/*
 * Implements the cell grid that widgets draw into and that terminal output is computed from. A
 * Buffer covers area_ but may store only a band of rows (row0_ and rows_), so writes check
 * stores() or clip to stored_area(). content_ is row-major, with area_.width cells per row. A wide
 * cluster takes two cells, its symbol followed by a continuation cell, and show_of decides whether
 * each cell prints its symbol, a blank or nothing. diff_into compares two frames row by row by
 * that same rule and emits CellUpdates that point into the next buffer's cells.
 */
#include "quorral_utils/tui/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {

// An empty string is given width 0 without being measured.
void Symbol::assign_measured(std::string_view s) { assign_long(s, s.empty() ? 0 : unicode::grapheme_width(s)); }

void Symbol::assign_long(std::string_view s, std::uint16_t width) {
    // Text longer than the inline storage is replaced by the replacement character at width 1, and
    // any width is capped at 2.
    if (s.size() > kCapacity) {
        s = unicode::kReplacement;
        width = 1;
    }
    std::memcpy(buf_, s.data(), s.size());
    // Unused bytes are zeroed, so two symbols holding the same text have identical storage.
    std::memset(buf_ + s.size(), 0, kCapacity - s.size());
    len_ = static_cast<std::uint8_t>(s.size());
    width_ = static_cast<std::uint8_t>(width > 2 ? 2 : width);
}

std::ostream& operator<<(std::ostream& os, const Symbol& s) { return os << s.view(); }

namespace {

// Fills n cells with `value`: one copy, then block copies doubling in size. (A loop storing
// the 26-byte cell one by one runs into store-forwarding stalls and is several times slower.)
void fill_cells(Cell* first, std::size_t n, const Cell& value) {
    if (n == 0) return;
    std::memcpy(static_cast<void*>(first), &value, sizeof(Cell));
    for (std::size_t done = 1; done < n;) {
        // Each pass copies what is already filled, or what is left if that is less. Example for n
        // = 5: 1 cell, then copies of 1, 2 and 1 give 2, 4 and 5.
        const std::size_t k = std::min(done, n - done);
        std::memcpy(static_cast<void*>(first + done), first, k * sizeof(Cell));
        done += k;
    }
}

}  // namespace

Buffer Buffer::empty(Rect area) { return filled(area, Cell{}); }

Buffer Buffer::filled(Rect area, const Cell& cell) { return windowed(area, area.y, area.height, cell); }

// Only rows inside both the band and the area are stored. Example: area {0,0,80,24} with first_row
// 10 and rows 100 stores rows 10 to 23, which is 14 × 80 cells. An empty band stores nothing, with
// row0_ set to area.y.
Buffer Buffer::windowed(Rect area, std::uint16_t first_row, std::uint16_t rows, const Cell& cell) {
    Buffer b;
    b.area_ = area;
    const Rect window = Rect{area.x, first_row, area.width, rows}.intersection(area);
    b.row0_ = window.is_empty() ? area.y : window.y;
    b.rows_ = window.is_empty() ? 0 : window.height;
    b.content_.assign(std::size_t{b.rows_} * area.width, cell);
    return b;
}

// The buffer is as wide as the widest line's display width; both dimensions are clamped to 16
// bits, and lines past 65535 are not written.
Buffer Buffer::with_lines(const std::vector<std::string>& lines) {
    std::size_t width = 0;
    for (const auto& l : lines) width = std::max(width, unicode::display_width(l));
    Buffer b = empty(Rect::make(0, 0, clamp_u16(width), clamp_u16(lines.size())));
    for (std::size_t y = 0; y < lines.size() && y < 0xFFFF; ++y) {
        b.set_string(0, static_cast<std::uint16_t>(y), lines[y], Style{});
    }
    return b;
}

namespace {

// A wide cluster at `i` shows whole only when the next cell of its row continues it.
inline bool wide_whole(const Cell* cells, std::size_t i, std::size_t column, std::size_t width) {
    // column + 1 < width keeps cells[i + 1] in the same row.
    return column + 1 < width && cells[i + 1].symbol.is_continuation();
}

inline CellShow show_of(const Cell* cells, std::size_t i, std::size_t column, std::size_t width,
                        bool left_is_whole_wide) {
    const Symbol& s = cells[i].symbol;
    // A continuation after a whole wide cluster prints nothing, because the cluster covers it. A
    // stray continuation prints a blank, as does a wide symbol whose continuation is missing.
    if (s.is_continuation()) return left_is_whole_wide ? CellShow::Hidden : CellShow::Blank;
    if (s.width() == 2 && !wide_whole(cells, i, column, width)) return CellShow::Blank;
    return CellShow::Symbol;
}

inline bool is_whole_wide(const Cell* cells, std::size_t i, std::size_t column, std::size_t width) {
    return cells[i].symbol.width() == 2 && wide_whole(cells, i, column, width);
}

}  // namespace

CellShow Buffer::show(std::size_t i) const {
    const std::size_t w = area_.width;
    const std::size_t column = i % w;
    // Column 0 has no left neighbour, so the row before never affects it.
    const bool left = column > 0 && is_whole_wide(content_.data(), i - 1, column - 1, w);
    return show_of(content_.data(), i, column, w, left);
}

std::uint16_t Buffer::put_cluster(std::uint16_t x, std::uint16_t y, std::string_view g, std::uint16_t w,
                                  const Style& style) {
    if (!stores(x, y) || w == 0) return 0;
    // x is the last column here, where the second half would fall outside the row, so the cluster
    // is dropped and 0 is returned.
    if (w > 1 && x - area_.x + 1u >= area_.width) return 0;  // half a wide cluster is never stored
    Cell& c = content_[index_of(x, y)];
    c.symbol.assign(g, w);
    c.set_style(style);
    if (w > 1) {
        Cell& next = content_[index_of(static_cast<std::uint16_t>(x + 1), y)];
        // The second column takes the cluster's colours and modifier, so it diffs and styles
        // together with the first.
        next.fg = c.fg;
        next.bg = c.bg;
        next.modifier = c.modifier;
        // A cluster stored as the narrow replacement leaves a blank in its second column.
        if (c.symbol.width() > 1)
            next.symbol.make_continuation();
        else
            next.symbol = Symbol{};
    }
    return w;
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
    // A start outside the area writes nothing and returns the start unchanged.
    if (!area_.contains({x, y})) return {x, y};
    std::size_t remaining = std::min<std::size_t>(sat_sub(area_.right(), x), max_width);
    const bool stored = stores(x, y);
    // The row pointer is offset by area_.x so that row[x] indexes by absolute column. Rows not
    // stored still advance x, so the returned position is the same as in a full buffer.
    Cell* row = stored ? &content_[index_of(area_.x, y)] - area_.x : nullptr;
    unicode::visit_graphemes(text, [&](std::string_view g, std::uint16_t w, std::size_t) {
        if (w == 0) return true;
        // Writing stops at the first cluster that does not fit. For example, with 1 column left, a
        // wide cluster ends the string, and the returned x is the column before it.
        if (w > remaining) return false;  // the rest is cut off
        remaining -= w;
        if (stored) {
            if (w == 1) {
                // Narrow clusters are written directly. Wide ones go through put_cluster for its
                // continuation and last-column rules, and x advances by w even when put_cluster
                // stores nothing.
                row[x].symbol.assign(g, w);
                row[x].set_style(style);
            } else {
                put_cluster(x, y, g, w, style);
            }
        }
        x = static_cast<std::uint16_t>(x + w);
        return true;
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
        // Each span's style is patched over the line's style.
        const Position p = set_stringn(x, y, span.content, remaining, line.style.patch(span.style));
        // The budget shrinks by the columns actually advanced, so a span cut short leaves 0 for
        // the rest.
        remaining = sat_sub(remaining, sat_sub(p.x, x));
        x = p.x;
    }
    return {x, y};
}

void Buffer::set_style(Rect area, const Style& style) {
    if (style == Style{}) return;  // sets nothing
    const Rect r = area.intersection(stored_area());
    if (r.is_empty()) return;
    // The style in locals: stores into cells could otherwise alias it and force reloads.
    const bool set_fg = style.fg.has_value();
    const bool set_bg = style.bg.has_value();
    const Color fg = style.fg.value_or(Color::Reset);
    const Color bg = style.bg.value_or(Color::Reset);
    const Modifier add = style.add_modifier;
    // The modifier is added first and then masked, so a modifier in both add_modifier and
    // sub_modifier ends up cleared.
    const Modifier keep = ~style.sub_modifier;
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        Cell* c = &content_[index_of(r.left(), y)];
        for (Cell* const end = c + r.width; c != end; ++c) {
            if (set_fg) c->fg = fg;
            if (set_bg) c->bg = bg;
            c->modifier = (c->modifier | add) & keep;
        }
    }
}

// Resizing stores every row and discards all previous content.
void Buffer::resize(Rect area) {
    area_ = area;
    row0_ = area.y;
    rows_ = area.height;
    content_.assign(area.area(), Cell{});
}

// Resetting keeps the area and stored band and blanks every stored cell.
void Buffer::reset() { fill_cells(content_.data(), content_.size(), Cell{}); }

void Buffer::merge(const Buffer& other) {
    const Rect u = area_.union_with(other.area_);
    // A new buffer is built when the other area reaches outside this one, or when this one stores
    // only a band. Cells move by absolute position, so later index_of calls cover every row of the
    // union.
    if (u != area_ || stored_area() != area_) {
        Buffer grown = empty(u);
        for (std::size_t i = 0; i < content_.size(); ++i) {
            const Position p = pos_of(i);
            grown.content_[grown.index_of(p.x, p.y)] = std::move(content_[i]);
        }
        *this = std::move(grown);
    }
    for (std::size_t i = 0; i < other.content_.size(); ++i) {
        const Position p = other.pos_of(i);
        // Every cell of other overwrites the one at its position, blank ones included.
        content_[index_of(p.x, p.y)] = other.content_[i];
    }
}

namespace {

template <bool kClear>
void diff_cells(std::vector<Cell>& prev_cells, const Buffer& next, std::vector<CellUpdate>& out) {
    out.clear();
    const auto& cells = next.content();
    // Only cells present in both frames are compared here.
    const std::size_t n = std::min(prev_cells.size(), cells.size());
    const std::size_t width = next.area().width;
    if (width == 0) return;
    out.reserve(n);  // a full repaint: no growth on the way
    const Cell* cur_data = cells.data();
    Cell* prev_data = prev_cells.data();
    const std::uint16_t x0 = next.area().x;
    // Rows advance by width, and y comes from pos_of, so a buffer storing only a band still
    // reports true terminal rows.
    for (std::size_t row = 0; row < n; row += width) {
        const std::size_t row_end = std::min(row + width, n);
        const std::uint16_t y = next.pos_of(row).y;
        bool invalidated = false;     // the terminal cell here changed with a wide cluster before it
        bool cur_left_wide = false;   // the cell before is a whole wide cluster (this frame)
        bool prev_left_wide = false;  // the same in the previous frame
        bool carry = false;           // any of the three
        for (std::size_t i = row; i < row_end; ++i) {
            const Cell& cur = cur_data[i];
            const Cell& prev = prev_data[i];
            const auto x = static_cast<std::uint16_t>(x0 + (i - row));
            // The common case: narrow cells on both sides and nothing wide before them.
            if (!carry && cur.symbol.width() == 1 && prev.symbol.width() == 1) {
                if (!(cur == prev)) out.push_back({x, y, &cur, false});
                continue;
            }
            const std::size_t column = i - row;
            const CellShow cs = show_of(cur_data, i, column, width, cur_left_wide);
            const CellShow ps = show_of(prev_data, i, column, width, prev_left_wide);
            // Hidden cells are never emitted because their wide cluster draws them. The Blank flag
            // tells the writer to print a space instead of the symbol.
            if (cs != CellShow::Hidden && (invalidated || cs != ps || !(cur == prev)))
                out.push_back({x, y, &cur, cs == CellShow::Blank});
            cur_left_wide = cs == CellShow::Symbol && cur.symbol.width() == 2;
            prev_left_wide = ps == CellShow::Symbol && prev.symbol.width() == 2;
            // A wide cluster drawn or removed here changes the cell after it on the terminal.
            invalidated = cur_left_wide || prev_left_wide;
            carry = invalidated;
        }
        // The row is done with (a cell looks only at the one after it, in its own row).
        if constexpr (kClear) fill_cells(prev_data + row, row_end - row, Cell{});
    }
}

}  // namespace

void Buffer::diff_into(const Buffer& next, std::vector<CellUpdate>& out) const {
    // With kClear false, diff_cells only reads prev_cells.
    diff_cells<false>(const_cast<std::vector<Cell>&>(content_), next, out);
}

void Buffer::diff_into_and_clear(const Buffer& next, std::vector<CellUpdate>& out) {
    diff_cells<true>(content_, next, out);
    // Cells past the shorter of the two (areas that differ) are blanked too.
    const std::size_t done = std::min(content_.size(), next.content().size());
    // This is a no-op when the next frame has at least as many cells.
    fill_cells(content_.data() + done, content_.size() - done, Cell{});
}

std::vector<CellUpdate> Buffer::diff(const Buffer& next) const {
    std::vector<CellUpdate> out;
    diff_into(next, out);
    return out;
}

std::vector<std::string> Buffer::to_lines() const {
    std::vector<std::string> lines;
    // With zero width, every stored row becomes an empty string.
    if (area_.width == 0) return std::vector<std::string>(rows_);
    std::string row;
    for (std::size_t i = 0; i < content_.size(); ++i) {
        switch (show(i)) {
            case CellShow::Symbol: row += content_[i].symbol.view(); break;
            case CellShow::Blank: row += ' '; break;
            case CellShow::Hidden: break;
        }
        // A row ends every area_.width cells whatever each cell printed, so Hidden cells still
        // count toward the width.
        if ((i + 1) % area_.width == 0) {
            lines.push_back(std::move(row));
            row.clear();
        }
    }
    return lines;
}

}  // namespace quorral_utils::tui
