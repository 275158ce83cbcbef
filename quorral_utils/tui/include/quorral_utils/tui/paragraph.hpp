#pragma once
// A block of styled text: alignment, optional word wrapping, vertical scrolling, optional block.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui {

// Word wrapping; `trim` drops white space at the start of wrapped rows (see word_wrap).
struct Wrap {
    bool trim = true;
};

class Paragraph {
public:
    explicit Paragraph(Text text) : text_(std::move(text)) {}

    Paragraph& block(Block b) {
        block_ = std::move(b);
        return *this;
    }
    Paragraph& style(Style s) {
        style_ = s;
        return *this;
    }
    Paragraph& wrap(Wrap w) {
        wrap_ = w;
        return *this;
    }
    Paragraph& alignment(Alignment a) {
        alignment_ = a;
        return *this;
    }
    // Skips the first `rows` rows (after wrapping).
    Paragraph& scroll(std::uint16_t rows) {
        scroll_ = rows;
        return *this;
    }

    // Rows the paragraph takes at `width` columns of text area, block borders included.
    std::size_t line_count(std::uint16_t width) const;
    // The widest line, block borders included.
    std::size_t line_width() const;
    void render(Rect area, Buffer& buf) const;

private:
    Text text_;
    std::optional<Block> block_;
    Style style_;
    std::optional<Wrap> wrap_;
    Alignment alignment_ = Alignment::Left;
    std::uint16_t scroll_ = 0;
};

}  // namespace quorral_utils::tui
