#pragma once
// The cell buffer that widgets draw into and the terminal backend diffs and flushes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui {

// One terminal cell: a grapheme cluster and how it is drawn. A wide cluster occupies its
// cell and the next one, which is left blank.
struct Cell {
  std::string symbol = " ";
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;

  Cell& set_symbol(std::string_view s) { symbol.assign(s.data(), s.size()); return *this; }
  Cell& set_char(char c) { symbol.assign(1, c); return *this; }
  Cell& set_fg(Color c) { fg = c; return *this; }
  Cell& set_bg(Color c) { bg = c; return *this; }
  // Applies only what the style sets.
  Cell& set_style(const Style& s) {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    modifier |= s.add_modifier;
    modifier &= ~s.sub_modifier;
    return *this;
  }
  Style style() const { return Style{fg, bg, modifier, Modifier::None}; }
  void reset() { *this = Cell{}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A cell that changed between two buffers, at absolute terminal coordinates.
struct CellUpdate {
  std::uint16_t x;
  std::uint16_t y;
  const Cell* cell;
};

class Buffer {
 public:
  Buffer() = default;
  // A buffer over `area` (which may start anywhere) filled with blank cells.
  static Buffer empty(Rect area);
  static Buffer filled(Rect area, const Cell& cell);
  // A buffer at (0, 0) holding the given rows of text, as wide as the widest row; for tests.
  static Buffer with_lines(const std::vector<std::string>& lines);

  const Rect& area() const { return area_; }
  std::vector<Cell>& content() { return content_; }
  const std::vector<Cell>& content() const { return content_; }

  // Index of the cell at absolute (x, y); the position must lie inside the area.
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }
  Position pos_of(std::size_t i) const {
    return {static_cast<std::uint16_t>(area_.x + i % area_.width), static_cast<std::uint16_t>(area_.y + i / area_.width)};
  }
  // The cell at absolute (x, y), or null outside the area.
  Cell* cell(std::uint16_t x, std::uint16_t y) {
    return area_.contains({x, y}) ? &content_[index_of(x, y)] : nullptr;
  }
  const Cell* cell(std::uint16_t x, std::uint16_t y) const {
    return area_.contains({x, y}) ? &content_[index_of(x, y)] : nullptr;
  }
  Cell* cell(Position p) { return cell(p.x, p.y); }
  const Cell* cell(Position p) const { return cell(p.x, p.y); }

  // Writes the text's clusters from (x, y) with the style, cut at the area's right edge and
  // at `max_width` columns; zero-width and control clusters are skipped, a wide cluster blanks
  // the cell it covers. Returns the position after the last cluster written. Nothing is
  // written when (x, y) lies outside the area.
  Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                       const Style& style);
  Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, 0xFFFF, style);
  }
  Position set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width);
  // Writes the spans one after another, each in the line's style patched with its own.
  Position set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width);
  // Applies the style to every cell of `area` inside the buffer.
  void set_style(Rect area, const Style& style);

  // Gives the buffer a new area and blanks it.
  void resize(Rect area);
  // Blanks every cell.
  void reset();
  // Grows the buffer to hold both areas and copies `other`'s cells over this one's.
  void merge(const Buffer& other);

  // The cells of `next` (same area as this buffer) that must be drawn to turn this frame
  // into `next`. Cells hidden behind a wide cluster are skipped, and cells uncovered when a
  // wide cluster goes away are redrawn.
  std::vector<CellUpdate> diff(const Buffer& next) const;
  void diff_into(const Buffer& next, std::vector<CellUpdate>& out) const;

  // Each row as the concatenated symbols of its cells, leaving out the cells hidden behind
  // wide clusters; for tests and debugging.
  std::vector<std::string> to_lines() const;

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  Rect area_;
  std::vector<Cell> content_;
};

}  // namespace quorral_utils::tui
