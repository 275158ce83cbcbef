#pragma once
// The cell buffer that widgets draw into and the terminal backend diffs and flushes.
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui {

// A grapheme cluster stored inline together with its display width, so that cells copy,
// compare and measure without allocating or calling into Unicode tables. Clusters longer
// than kCapacity bytes (long emoji sequences) keep their leading characters that fit,
// and the width measured for the whole cluster.
class Symbol {
public:
    static constexpr std::size_t kCapacity = 14;

    constexpr Symbol() : buf_{' '}, len_(1), width_(1) {}
    Symbol(std::string_view s) { assign(s); }                      // NOLINT: implicit on purpose
    Symbol(const char* s) { assign(std::string_view(s)); }         // NOLINT
    Symbol(const std::string& s) { assign(std::string_view(s)); }  // NOLINT

    // Stores the cluster and measures it.
    void assign(std::string_view s) {
        if (s.size() == 1) {
            const auto c = static_cast<unsigned char>(s[0]);
            assign_byte(s[0], c >= 0x20 && c < 0x7f ? 1 : 0);
        } else {
            assign_measured(s);
        }
    }
    // Stores the cluster with a width the caller has measured already.
    void assign(std::string_view s, std::uint16_t width) {
        if (s.size() == 1) {
            assign_byte(s[0], width);
        } else {
            assign_long(s, width);
        }
    }

    std::string_view view() const { return {buf_, len_}; }
    operator std::string_view() const { return view(); }  // NOLINT
    std::string str() const { return std::string(view()); }
    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    std::uint16_t width() const { return width_; }

    // Unused bytes are kept zero, so the bytes compare.
    friend bool operator==(const Symbol& a, const Symbol& b) { return std::memcmp(&a, &b, sizeof(Symbol)) == 0; }
    friend bool operator==(const Symbol& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Symbol& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const Symbol& a, const std::string& b) { return a.view() == b; }

private:
    void assign_byte(char c, std::uint16_t width) {
        std::memset(buf_, 0, kCapacity);
        buf_[0] = c;
        len_ = 1;
        width_ = static_cast<std::uint8_t>(width > 2 ? 2 : width);
    }
    void assign_measured(std::string_view s);
    void assign_long(std::string_view s, std::uint16_t width);

    char buf_[kCapacity] = {};
    std::uint8_t len_ = 0;
    std::uint8_t width_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Symbol& s);

// One terminal cell: a grapheme cluster and how it is drawn. A wide cluster occupies its
// cell and the next one, which is left blank.
struct Cell {
    Symbol symbol;
    Color fg = Color::Reset;
    Color bg = Color::Reset;
    Modifier modifier = Modifier::None;

    Cell& set_symbol(std::string_view s) {
        symbol.assign(s);
        return *this;
    }
    Cell& set_symbol(const char* s) {
        symbol.assign(std::string_view(s));
        return *this;
    }
    Cell& set_symbol(const std::string& s) {
        symbol.assign(std::string_view(s));
        return *this;
    }
    Cell& set_symbol(const Symbol& s) {
        symbol = s;
        return *this;
    }
    Cell& set_char(char c) {
        symbol.assign(std::string_view(&c, 1));
        return *this;
    }
    Cell& set_fg(Color c) {
        fg = c;
        return *this;
    }
    Cell& set_bg(Color c) {
        bg = c;
        return *this;
    }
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
    // Cells have no padding and no uninitialised bytes: comparing the bytes is comparing the fields.
    friend bool operator==(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Cell>);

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
        return {static_cast<std::uint16_t>(area_.x + i % area_.width),
                static_cast<std::uint16_t>(area_.y + i / area_.width)};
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
    // diff_into, blanking this buffer's cells as it goes (one pass instead of two, for the
    // terminal's double buffering, which draws the frame after next into this buffer).
    void diff_into_and_clear(const Buffer& next, std::vector<CellUpdate>& out);

    // Each row as the concatenated symbols of its cells, leaving out the cells hidden behind
    // wide clusters; for tests and debugging.
    std::vector<std::string> to_lines() const;

    friend bool operator==(const Buffer&, const Buffer&) = default;

private:
    Rect area_;
    std::vector<Cell> content_;
};

}  // namespace quorral_utils::tui
