#pragma once
// The one place where styled text is broken into screen rows. The paragraph draws what
// these functions return, and code that needs to know how many rows a text takes (or
// where its rows start) calls them too, so measuring and drawing always agree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui {

// One grapheme cluster of a styled text, pointing into the text it came from.
struct StyledGrapheme {
    std::string_view symbol;
    Style style;
    std::uint16_t width = 0;
    std::uint32_t offset = 0;  // byte offset in the source line's text (its spans joined)
};

// One screen row made from a source line.
struct WrappedLine {
    std::vector<StyledGrapheme> graphemes;
    std::uint16_t width = 0;  // display columns
    Alignment alignment = Alignment::Left;
    std::uint32_t source_line = 0;  // index of the text line it came from
};

// The clusters of one line, each in base.patch(line.style).patch(span.style).
std::vector<StyledGrapheme> styled_graphemes(const Line& line, const Style& base);

// Word wrapping of each line of `text` to `width` columns. Words break at white space;
// a word wider than the width is broken where it reaches the edge; clusters wider than
// the width are dropped. With `trim` white space at the start of wrapped rows is dropped
// (and a text's leading white space too); without it that white space is kept, so the
// rows hold every character of the text. An empty line gives one empty row; a line of
// only white space gives an empty row and, without `trim`, a row with the white space.
// Nothing for width 0. Stops after the source line during which `max_rows` rows were
// reached (a drawing that shows only the first rows need not wrap the rest).
std::vector<WrappedLine> word_wrap(const Text& text, std::uint16_t width, bool trim,
                                   Alignment default_alignment = Alignment::Left,
                                   std::size_t max_rows = static_cast<std::size_t>(-1));

// Each line of `text` cut at `width` columns, no wrapping (one row per line).
std::vector<WrappedLine> truncate_lines(const Text& text, std::uint16_t width,
                                        Alignment default_alignment = Alignment::Left);

// The number of rows word_wrap gives (0 for width 0).
std::size_t wrapped_line_count(const Text& text, std::uint16_t width, bool trim);

// Plain-text convenience: the text split at line feeds and word-wrapped, each row as a string.
std::vector<std::string> wrap_plain(std::string_view text, std::uint16_t width, bool trim);

}  // namespace quorral_utils::tui
