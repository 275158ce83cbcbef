/*
 * Holds a rectangle of Cells in row-major order and writes text, styles and other buffers into it.
 * A wide grapheme cluster sits in its first cell and the cells it covers are reset. set_line and
 * set_span go through set_stringn, which tracks display width against a column budget. diff_into
 * compares two frames cell by cell into the CellUpdates a renderer writes, skipping cells hidden
 * behind a wide cluster; to_lines flattens the grid back to text with the same skipping.
 */
#include "quorral_utils/tui/buffer.hpp"

#include <algorithm>

#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {
namespace {

// Width of a stored symbol; most cells hold one ASCII byte.
inline std::uint16_t symbol_width(const std::string& s) {
  // A single byte counts only if it is printable ASCII; control and lone non-ASCII bytes count as
  // width 0.
  if (s.size() == 1) {
    const auto c = static_cast<unsigned char>(s[0]);
    return c >= 0x20 && c < 0x7f ? 1 : 0;
  }
  return s.empty() ? 0 : unicode::grapheme_width(s);
}

}  // namespace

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
  // Width is the widest line's display width and height the line count, both clamped to 16 bits;
  // lines past 65535 are not written.
  Buffer b = empty(Rect::make(0, 0, clamp_u16(width), clamp_u16(lines.size())));
  for (std::size_t y = 0; y < lines.size() && y < 0xFFFF; ++y) {
    b.set_string(0, static_cast<std::uint16_t>(y), lines[y], Style{});
  }
  return b;
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
  // A start outside the area writes nothing and returns the start position.
  if (!area_.contains({x, y})) return {x, y};
  std::size_t remaining = std::min<std::size_t>(sat_sub(area_.right(), x), max_width);
  // The pointer is shifted left by area_.x so row can be indexed with absolute x coordinates.
  Cell* row = &content_[index_of(area_.x, y)] - area_.x;
  // Writing over the right half of a wide cluster breaks that cluster: blank it, so the
  // buffer never holds two clusters claiming the same cell.
  if (x > area_.x && symbol_width(row[x - 1].symbol) > 1 && !text.empty()) row[x - 1].set_symbol(" ");
  bool stop = false;
  unicode::for_each_grapheme(text, [&](std::string_view g, std::uint16_t w) {
    // Zero-width clusters are dropped. Once one cluster does not fit the remaining width, every
    // later one is skipped too, even narrower ones.
    if (stop || w == 0) return;
    if (w > remaining) {
      stop = true;
      return;
    }
    remaining -= w;
    row[x].set_symbol(g).set_style(style);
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
    // Subtracts the columns the span actually advanced, so max_width bounds the whole line rather
    // than each span.
    remaining = sat_sub(remaining, sat_sub(p.x, x));
    x = p.x;
  }
  return {x, y};
}

void Buffer::set_style(Rect area, const Style& style) {
  // Only the part of area inside the buffer is styled; an area outside it styles nothing.
  const Rect r = area.intersection(area_);
  for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
    for (std::uint16_t x = r.left(); x < r.right(); ++x) content_[index_of(x, y)].set_style(style);
  }
}

void Buffer::resize(Rect area) {
  area_ = area;
  content_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  for (auto& c : content_) c.reset();
}

void Buffer::merge(const Buffer& other) {
  const Rect u = area_.union_with(other.area_);
  // When other reaches outside this area, the cells move into a buffer covering the union at the
  // same positions. Union cells covered by neither buffer stay blank.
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
    // Where the two overlap, other's cells replace this buffer's.
    content_[index_of(p.x, p.y)] = other.content_[i];
  }
}

void Buffer::diff_into(const Buffer& next, std::vector<CellUpdate>& out) const {
  out.clear();
  // Only the common prefix is compared, so buffers of different sizes never index past either
  // vector.
  const std::size_t n = std::min(content_.size(), next.content_.size());
  std::uint16_t invalidated = 0;  // cells still to redraw after a wide cluster went away
  std::uint16_t to_skip = 0;      // cells hidden behind the current wide cluster
  for (std::size_t i = 0; i < n; ++i) {
    const Cell& cur = next.content_[i];
    const Cell& prev = content_[i];
    // A cell is reported when it changed, or while invalidated says a wide symbol just covered it,
    // but never while it is hidden behind the current wide cluster in next.
    if (to_skip == 0 && (invalidated > 0 || !(cur == prev))) {
      const Position p = next.pos_of(i);
      out.push_back({p.x, p.y, &cur});
    }
    const std::uint16_t wc = symbol_width(cur.symbol);
    const std::uint16_t wp = cur.symbol == prev.symbol ? wc : symbol_width(prev.symbol);
    to_skip = sat_sub(wc, 1);
    // Counts down the cells after a wide symbol in either frame. If a width-3 symbol is replaced
    // by a narrow one, the next two cells are sent even when unchanged, because the old glyph
    // covered them.
    invalidated = sat_sub(std::max({wc, wp, invalidated}), 1);
  }
}

std::vector<CellUpdate> Buffer::diff(const Buffer& next) const {
  std::vector<CellUpdate> out;
  diff_into(next, out);
  return out;
}

std::vector<std::string> Buffer::to_lines() const {
  std::vector<std::string> lines;
  // A zero width yields height empty strings and avoids the modulo by zero below.
  if (area_.width == 0) return std::vector<std::string>(area_.height);
  std::string row;
  std::uint16_t skip = 0;
  for (std::size_t i = 0; i < content_.size(); ++i) {
    if (skip > 0) {
      --skip;
    } else {
      row += content_[i].symbol;
      // Cells covered by a wide cluster are skipped so the cluster appears once in the row text.
      skip = sat_sub(symbol_width(content_[i].symbol), 1);
    }
    if ((i + 1) % area_.width == 0) {
      lines.push_back(std::move(row));
      row.clear();
      // skip restarts at each row end, so a wide cluster in the last column cannot hide cells of
      // the next row.
      skip = 0;
    }
  }
  return lines;
}

}  // namespace quorral_utils::tui
