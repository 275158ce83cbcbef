// Markdown text as styled, word-wrapped lines (release notes in the update dialog).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui::markdown {

// Converts the Markdown text and appends its lines, wrapped to `width` (0: no wrapping),
// to `lines`. Never fails: whatever the parser makes of the text is shown.
void render_markdown_lines(std::string_view markdown, std::uint16_t width, std::vector<Line>& lines);

// Word-wraps one line's spans to `width` characters; words are runs without U+0020, and a
// span border is a word border. Width 0 gives the spans unchanged as one line.
std::vector<Line> wrap_spans(const std::vector<Span>& spans, std::uint16_t width);

// The Markdown converted to styled lines, before wrapping.
std::vector<Line> markdown_to_lines(std::string_view markdown, std::uint16_t rule_width);

// Colours a code block of a known language ("rust", "py", "js", "sh", "json", "c", "go", ...);
// other languages come back as plain lines in `base`. One line per line of `code`.
std::vector<Line> highlight_code(std::string_view language, std::string_view code, Style base);

}  // namespace quorral_utils::tui::markdown
