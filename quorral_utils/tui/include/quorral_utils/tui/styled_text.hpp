#pragma once
// Styled text: a span is a piece of text with one style, a line a row of spans, a text a
// list of lines. They own their strings.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui {

class Buffer;

enum class Alignment : std::uint8_t { Left, Center, Right };

// Column at which a line `line_width` wide starts inside `area_width` columns.
constexpr std::uint16_t line_offset(std::uint16_t line_width, std::uint16_t area_width, Alignment a) {
    switch (a) {
        case Alignment::Center: return sat_sub(area_width / 2, line_width / 2);
        case Alignment::Right: return sat_sub(area_width, line_width);
        default: return 0;
    }
}

struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text) : content(std::move(text)) {}  // NOLINT: implicit on purpose
    Span(std::string_view text) : content(text) {}        // NOLINT
    Span(const char* text) : content(text) {}             // NOLINT
    Span(std::string text, Style s) : content(std::move(text)), style(s) {}

    static Span raw(std::string text) { return Span(std::move(text)); }
    static Span styled(std::string text, Style s) { return Span(std::move(text), s); }

    std::size_t width() const;  // display columns
    // Draws the span at the area's top-left, cut at the area's right edge.
    void render(Rect area, Buffer& buf) const;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
    std::vector<Span> spans;
    Style style;                         // applied under every span's own style
    std::optional<Alignment> alignment;  // overrides the paragraph's alignment when set

    Line() = default;
    Line(std::string text) { spans.emplace_back(std::move(text)); }  // NOLINT
    Line(std::string_view text) { spans.emplace_back(text); }        // NOLINT
    Line(const char* text) { spans.emplace_back(text); }             // NOLINT
    Line(Span span) { spans.push_back(std::move(span)); }            // NOLINT
    Line(std::vector<Span> s) : spans(std::move(s)) {}               // NOLINT
    Line(std::string text, Style s) { spans.emplace_back(std::move(text), s); }

    static Line raw(std::string text) { return Line(std::move(text)); }
    static Line styled(std::string text, Style s) { return Line(std::move(text), s); }

    Line& push(Span s) {
        spans.push_back(std::move(s));
        return *this;
    }
    Line aligned(Alignment a) const {
        Line l = *this;
        l.alignment = a;
        return l;
    }
    Line left_aligned() const { return aligned(Alignment::Left); }
    Line centered() const { return aligned(Alignment::Center); }
    Line right_aligned() const { return aligned(Alignment::Right); }
    Line with_style(Style s) const {
        Line l = *this;
        l.style = s;
        return l;
    }

    std::size_t width() const;
    // The concatenated text of the spans, without styles.
    std::string plain() const;
    // Draws the line into the area's first row with its alignment (left when unset), cut at the right edge.
    void render(Rect area, Buffer& buf) const;
    friend bool operator==(const Line&, const Line&) = default;
};

struct Text {
    std::vector<Line> lines;
    Style style;                         // applied under every line's style
    std::optional<Alignment> alignment;  // default alignment of the lines

    Text() = default;
    // Splits at line feeds (a trailing line feed adds no empty line; "\r\n" counts as one
    // break); an empty string gives one empty line.
    Text(std::string_view text);                                     // NOLINT
    Text(const char* text) : Text(std::string_view(text)) {}         // NOLINT
    Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT
    Text(Line line) { lines.push_back(std::move(line)); }            // NOLINT
    Text(Span span) { lines.emplace_back(std::move(span)); }         // NOLINT
    Text(std::vector<Line> l) : lines(std::move(l)) {}               // NOLINT

    static Text raw(std::string_view text) { return Text(text); }
    static Text styled(std::string_view text, Style s) {
        Text t(text);
        t.style = s;
        return t;
    }

    std::size_t width() const;  // widest line
    std::size_t height() const { return lines.size(); }
    Text& push_line(Line l) {
        lines.push_back(std::move(l));
        return *this;
    }
    void render(Rect area, Buffer& buf) const;
    friend bool operator==(const Text&, const Text&) = default;
};

}  // namespace quorral_utils::tui
