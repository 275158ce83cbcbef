/*
 * Tests the markdown helpers that turn text into styled lines for the terminal. They cover word
 * wrapping of styled spans to a width, rendering a whole document onto the end of an existing line
 * list, and code highlighting chosen by language name. Results are mostly compared as plain
 * strings. Extra checks confirm that span styles survive wrapping and that odd input never yields
 * a line wider than requested.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/markdown.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::markdown;

namespace {

// Flattens each line to its text so tables can compare content without styles.
std::vector<std::string> plain(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.plain());
    return out;
}

const Style s1 = Style{}.with_fg(Color::Red), s2 = Style{}.with_fg(Color::Green), s3 = Style{}.with_fg(Color::Blue);

}  // namespace

TEST(WrapSpans, Table) {
    using V = std::vector<std::string>;
    struct Case {
        std::vector<Span> spans;
        std::uint16_t width;
        V want;
    };
    // Adjacent spans are joined with a space ("hel" + "lo world"), runs of spaces collapse and
    // leading spaces are dropped. A word too long for any line starts on the current line if at
    // least one character fits after the space ("ab cd"), and otherwise on a new line ("abcd").
    // Tabs and newlines count as ordinary characters, and width 0 returns the text untouched.
    const Case cases[] = {
        {{Span("hello world foo bar")}, 10, V{"hello", "world foo", "bar"}},
        {{Span("hel"), Span("lo world")}, 20, V{"hel lo world"}},
        {{Span("a  b   c")}, 3, V{"a b", "c"}},
        {{Span("  indented text")}, 40, V{"indented text"}},
        {{Span("abcdefghijklmnop")}, 5, V{"abcde", "fghij", "klmno", "p"}},
        {{Span("ab cdefghijkl")}, 5, V{"ab cd", "efghi", "jkl"}},
        {{Span("abcd efghijkl")}, 5, V{"abcd", "efghi", "jkl"}},
        {{Span("abcdef gh")}, 5, V{"abcde", "f gh"}},
        {{Span("abcde fgh")}, 5, V{"abcde", "fgh"}},
        {{Span("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 abc")}, 4, V{"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", "abc"}},
        {{Span("a\tb c\nd")}, 3, V{"a\tb", "c\nd"}},
        {{Span("     ")}, 5, V{""}},
        {{Span("")}, 5, V{""}},
        {{Span("  a  b ")}, 0, V{"  a  b "}},
    };
    for (const auto& c : cases) EXPECT_EQ(plain(wrap_spans(c.spans, c.width)), c.want) << c.spans[0].content;
}

TEST(WrapSpans, StylesFollowTheirWords) {
    // Each word keeps the style of the span it came from, and the trailing space of "hello " is
    // dropped at the break. Words on one line stay in separate spans, with the joining space
    // leading the later span.
    auto lines = wrap_spans({Span("hello ", s1), Span("world", s2), Span(" foo bar baz", s3)}, 8);
    ASSERT_EQ(plain(lines), (std::vector<std::string>{"hello", "world", "foo bar", "baz"}));
    EXPECT_EQ(lines[0].spans, (std::vector<Span>{Span("hello", s1)}));
    EXPECT_EQ(lines[1].spans, (std::vector<Span>{Span("world", s2)}));
    EXPECT_EQ(lines[2].spans, (std::vector<Span>{Span("foo", s3), Span(" bar", s3)}));
    EXPECT_EQ(lines[3].spans, (std::vector<Span>{Span("baz", s3)}));

    auto two = wrap_spans({Span("hello world foo bar")}, 10);
    EXPECT_EQ(two[1].spans, (std::vector<Span>{Span("world"), Span(" foo")}));
    for (const auto& l : two) {
        EXPECT_EQ(l.style, Style{});
        EXPECT_FALSE(l.alignment.has_value());
    }
}

TEST(RenderMarkdownLines, BlocksWrappedToWidth) {
    std::vector<Line> lines{Line("kept")};
    // Rendered lines are appended after the existing "kept" line. At width 20 the heading keeps
    // its "#", a blank line separates blocks, bold and code markers leave the text, and list items
    // keep their "- ".
    render_markdown_lines(
        "# Release 1.2\n\nFixes a **crash** when the wallet list is empty and speeds up start-up.\n\n"
        "- first item\n- second `code`\n",
        20, lines);
    auto text = plain(lines);
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text[0], "kept");
    EXPECT_EQ(text[1], "# Release 1.2");
    EXPECT_EQ(text[2], "");
    EXPECT_EQ(text[3], "Fixes a crash when");
    EXPECT_EQ(text[4], "the wallet list is");
    EXPECT_EQ(text[5], "empty and speeds up");
    EXPECT_EQ(text[6], "start-up.");
    EXPECT_EQ(text[7], "");
    EXPECT_EQ(text[8], "- first item");
    EXPECT_EQ(text[9], "- second code");
    for (const auto& l : lines)
        for (const auto& s : l.spans) EXPECT_LE(s.content.size(), 40u);
    // Bold text keeps its attribute through the wrapping.
    bool bold = false;
    for (const auto& s : lines[3].spans)
        if (s.content.find("crash") != std::string::npos) bold = contains(s.style.add_modifier, Modifier::Bold);
    EXPECT_TRUE(bold);
}

TEST(RenderMarkdownLines, NeverFailsOnOddInput) {
    // The inputs include raw HTML, an unclosed code fence, a table, quotes, a numbered list, a
    // rule, a link and stray bytes. The only requirement is that no line exceeds width 12.
    for (std::string_view text :
         {"", "\n\n\n", "<div>html</div>", "```\nunterminated", "| a | b |\n|---|---|\n| 1 | 2 |", "> quote\n> more",
          "1. one\n2. two", "***", "[link](http://127.0.0.1/x)", "\xFF\xFE bytes"}) {
        std::vector<Line> lines;
        render_markdown_lines(text, 12, lines);
        for (const auto& l : lines) EXPECT_LE(l.width(), 12u) << text;
    }
}

TEST(HighlightCode, TokensColouredAcrossLines) {
    auto lines = highlight_code("rust", "fn main() {\n    /* two\n lines */ let x = \"s\";\n}\n", Style{});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].plain(), "    /* two");
    auto style_of = [&](std::size_t line, std::string_view word) {
        for (const auto& s : lines[line].spans)
            if (s.content.find(word) != std::string::npos) return s.style;
        return Style{};
    };
    EXPECT_TRUE(contains(style_of(0, "fn").add_modifier, Modifier::Bold));
    EXPECT_EQ(style_of(1, "two"), style_of(2, "lines"));  // one comment over two lines
    EXPECT_NE(style_of(2, "\"s\""), Style{});
    EXPECT_NE(style_of(2, "let"), style_of(2, "\"s\""));

    auto plain_lines = highlight_code("klingon", "a\nb", Style{}.with_fg(Color::Gray));
    ASSERT_EQ(plain_lines.size(), 2u);
    EXPECT_EQ(plain_lines[1].spans, (std::vector<Span>{Span("b", Style{}.with_fg(Color::Gray))}));

    // For each listed language, a line mixing a string with "#" and "//" stays one line with its
    // text unchanged, however it is coloured.
    for (std::string_view lang : {"python", "js", "sh", "json", "cpp", "go"}) {
        auto l = highlight_code(lang, "x = \"text\" # 12 // 3\n", Style{});
        EXPECT_EQ(l.size(), 1u) << lang;
        EXPECT_EQ(l[0].plain(), "x = \"text\" # 12 // 3") << lang;
    }
}
