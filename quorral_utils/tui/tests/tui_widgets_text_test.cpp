/*
 * Tests for the text helpers and the layout helpers: help_line colouring of bracket groups,
 * separator, hint and space-between lines, truncate_to_lines, centered_rect and paragraph_height.
 * Each expected line is compared span by span, so both the split points and the styles count.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/layout.hpp"
#include "quorral_utils/tui/text.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::text;
using namespace quorral_utils::tui::layout;

namespace {
const theme::Theme kTheme = theme::Theme::default_();
Style fg(Color c) { return Style{}.with_fg(c); }
}  // namespace

// Bracket groups get the key colour and the text between them the other colour. An unclosed "[b"
// stays in the text colour but is still a span of its own, empty input gives no spans, and two
// groups side by side leave no empty span between them.
TEST(HelpLine, BracketGroupsInKeyColour) {
    Line l = help_line("[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel", Color::Yellow, Color::Gray);
    std::vector<Span> want{{"[Enter]", fg(Color::Yellow)}, {" Confirm  ", fg(Color::Gray)},
                           {"[Esc]", fg(Color::Yellow)},   {" Stop editing  ", fg(Color::Gray)},
                           {"[Tab]", fg(Color::Yellow)},   {" Next panel", fg(Color::Gray)}};
    EXPECT_EQ(l.spans, want);
    EXPECT_EQ(help_line("no keys", Color::Yellow, Color::Gray).spans,
              (std::vector<Span>{{"no keys", fg(Color::Gray)}}));
    EXPECT_EQ(help_line("a [b", Color::Yellow, Color::Gray).spans,
              (std::vector<Span>{{"a ", fg(Color::Gray)}, {"[b", fg(Color::Gray)}}));
    EXPECT_TRUE(help_line("", Color::Yellow, Color::Gray).spans.empty());
    EXPECT_EQ(help_line("[q][w]", Color::Yellow, Color::Gray).spans,
              (std::vector<Span>{{"[q]", fg(Color::Yellow)}, {"[w]", fg(Color::Yellow)}}));
}

TEST(LineShapes, SeparatorHintAndSpaceBetween) {
    EXPECT_EQ(separator_line(3, kTheme).spans, (std::vector<Span>{{"───", fg(kTheme.surface)}}));
    EXPECT_EQ(hint_line("Press q", kTheme).spans, (std::vector<Span>{{"  Press q", fg(kTheme.dim)}}));
    // "Balance" takes 7 columns and the two-byte é plus "12" takes 3, so 14 columns leave a
    // 4-space gap. The first flag makes the left text bold, the second flag the right text.
    Line sb = space_between_line("Balance",
                                 "\xC3\xA9"
                                 "12",
                                 Color::White, Color::Green, 14, true, false);
    EXPECT_EQ(sb.spans, (std::vector<Span>{{"Balance", fg(Color::White).add(Modifier::Bold)},
                                           {"    ", Style{}},
                                           {"\xC3\xA9"
                                            "12",
                                            fg(Color::Green)}}));
    // At a width of 3 the texts do not fit, and the gap span is left empty rather than dropped.
    Line tight = space_between_line("left", "right", Color::White, Color::Green, 3, false, true);
    EXPECT_EQ(tight.spans[1].content, "");
    EXPECT_EQ(tight.spans[2].style, fg(Color::Green).add(Modifier::Bold));
}

TEST(TruncateToLines, Table) {
    struct Case {
        std::string text;
        std::uint16_t width;
        std::size_t max;
        std::string want;
    };
    // Cut text ends in " ..."; a zero width or a zero line count gives an empty string, and so
    // does a word too long for a single allowed line.
    const Case cases[] = {
        {"short text", 20, 1, "short text"},
        {"one two three four five six", 10, 2, "one two three ..."},
        {"one two three four five six", 10, 1, "one ..."},
        {"abcdefghijklmnopqrstuvwxyz", 5, 2, "abcdef ..."},
        {"anything", 0, 3, ""},
        {"anything", 3, 0, ""},
        {"aaaa bbbb", 2, 1, ""},
        {"line one\nline two\nline three", 20, 2, "line one\nline two ..."},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_to_lines(c.text, c.width, c.max), c.want) << c.text;
}

TEST(Layout, CenteredRectAndParagraphHeight) {
    // 60% of 100 is 60 wide at x 20, and 20% of 50 is 10 tall at y 20.
    Rect r = centered_rect(60, 20, Rect{0, 0, 100, 50});
    EXPECT_EQ(r, (Rect{20, 20, 60, 10}));
    Rect full = centered_rect(100, 100, Rect{3, 4, 10, 10});
    EXPECT_EQ(full, (Rect{3, 4, 10, 10}));
    // "hello world" needs 2 rows at width 5 and fits in 1 at width 11, its full length; width 0
    // gives 0.
    EXPECT_EQ(paragraph_height("hello world", 0), 0);
    EXPECT_EQ(paragraph_height("hello world", 5), 2);
    EXPECT_EQ(paragraph_height("a\nb\nc", 10), 3);
    EXPECT_EQ(paragraph_height("hello world", 11), 1);
}
