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
// compare and measure without allocating or calling into Unicode tables. A cluster longer
// than kCapacity bytes (long ZWJ sequences) is stored as the replacement character one
// column wide: a cut prefix would end in a joiner and fuse with the next cell.
//
// The empty symbol marks the right half of a wide cluster (a continuation cell).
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
    // Turns this into the right half of the wide cluster in the cell before.
    void make_continuation() {
        std::memset(buf_, 0, kCapacity);
        len_ = 0;
        width_ = 0;
    }

    std::string_view view() const { return {buf_, len_}; }
    operator std::string_view() const { return view(); }  // NOLINT
    std::string str() const { return std::string(view()); }
    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool is_continuation() const { return len_ == 0; }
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
// cell and the next one, which holds a continuation symbol. A wide cluster whose next cell
// is anything else (an overlay drew there) is shown as a blank, and so is a continuation
// cell without its wide cluster: the terminal never gets half a character.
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

// A cell that changed between two buffers, at absolute terminal coordinates. With `blank`
// the cell is drawn as a blank in its style (half of a wide cluster cut by an overlay).
struct CellUpdate {
    std::uint16_t x;
    std::uint16_t y;
    const Cell* cell;
    bool blank = false;
};

// How a cell shows on the terminal.
enum class CellShow : std::uint8_t {
    Symbol,  // its symbol
    Hidden,  // covered by the wide cluster before it
    Blank,   // a blank in its style: half of a wide cluster cut by an overlay
};

class Buffer {
public:
    Buffer() = default;
    // A buffer over `area` (which may start anywhere) filled with blank cells.
    static Buffer empty(Rect area);
    static Buffer filled(Rect area, const Cell& cell);
    // A buffer over `area` that stores only `rows` rows from absolute row `first_row` on (a
    // window of a tall off-screen surface): widgets lay out against the whole area, and
    // writes to rows outside the window are dropped.
    static Buffer windowed(Rect area, std::uint16_t first_row, std::uint16_t rows, const Cell& cell);
    // A buffer at (0, 0) holding the given rows of text, as wide as the widest row; for tests.
    static Buffer with_lines(const std::vector<std::string>& lines);

    const Rect& area() const { return area_; }
    // The rows that are stored: the whole area except for windowed buffers.
    Rect stored_area() const { return Rect{area_.x, row0_, area_.width, rows_}; }
    std::vector<Cell>& content() { return content_; }
    const std::vector<Cell>& content() const { return content_; }

    // Index of the cell at absolute (x, y); the position must lie inside the stored rows.
    std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
        return static_cast<std::size_t>(y - row0_) * area_.width + (x - area_.x);
    }
    Position pos_of(std::size_t i) const {
        return {static_cast<std::uint16_t>(area_.x + i % area_.width),
                static_cast<std::uint16_t>(row0_ + i / area_.width)};
    }
    bool stores(std::uint16_t x, std::uint16_t y) const {
        return x >= area_.x && x - area_.x < area_.width && y >= row0_ && y - row0_ < rows_;
    }
    // The cell at absolute (x, y), or null outside the stored rows.
    Cell* cell(std::uint16_t x, std::uint16_t y) { return stores(x, y) ? &content_[index_of(x, y)] : nullptr; }
    const Cell* cell(std::uint16_t x, std::uint16_t y) const {
        return stores(x, y) ? &content_[index_of(x, y)] : nullptr;
    }
    Cell* cell(Position p) { return cell(p.x, p.y); }
    const Cell* cell(Position p) const { return cell(p.x, p.y); }

    // How the cell at content index `i` shows on the terminal (see Cell).
    CellShow show(std::size_t i) const;

    // Writes one cluster of measured width `w` at (x, y) with the style patched over the
    // cell's; a wide cluster marks the next cell as its continuation (or, when it does not
    // fit in the row, is not written). Returns the width used (0 when nothing was written).
    std::uint16_t put_cluster(std::uint16_t x, std::uint16_t y, std::string_view g, std::uint16_t w,
                              const Style& style);

    // Writes the text's clusters from (x, y) with the style, cut at the area's right edge and
    // at `max_width` columns; zero-width and control clusters are skipped, a wide cluster marks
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
    // into `next`: every cell that shows differently, the cells a wide cluster uncovers when
    // it goes away, and halves of wide clusters cut by an overlay (drawn as blanks).
    std::vector<CellUpdate> diff(const Buffer& next) const;
    void diff_into(const Buffer& next, std::vector<CellUpdate>& out) const;
    // diff_into, blanking this buffer's cells as it goes (one pass instead of two, for the
    // terminal's double buffering, which draws the frame after next into this buffer).
    void diff_into_and_clear(const Buffer& next, std::vector<CellUpdate>& out);

    // Each row as the terminal shows it: the concatenated symbols of its cells, leaving out
    // the cells hidden behind wide clusters and showing cut halves as blanks; for tests.
    std::vector<std::string> to_lines() const;

    friend bool operator==(const Buffer&, const Buffer&) = default;

private:
    Rect area_;
    std::uint16_t row0_ = 0;
    std::uint16_t rows_ = 0;
    std::vector<Cell> content_;
};

}  // namespace quorral_utils::tui
