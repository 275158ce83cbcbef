#pragma once
// Grapheme clusters and display widths (utf8proc underneath). Every column count in the
// toolkit goes through here so that measuring and drawing agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::tui::unicode {

// The replacement character, drawn for bytes that are not valid UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One character decoded from UTF-8, by the decoder every target shares, so all modules
// agree on what a malformed byte is (one invalid character of its own).
using Decoded = quorral_utils::text::Decoded;
// Valid two- and three-byte forms (most text that is not ASCII, and every frame border)
// are decoded inline, with the shared decoder's answers; it takes everything else.
inline Decoded decode(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return Decoded{};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t left = s.size() - pos;
    const char32_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    if (b0 >= 0xC2 && b0 < 0xE0 && left >= 2 && (p[1] & 0xC0) == 0x80)
        return {((b0 & 0x1F) << 6) | (p[1] & 0x3Fu), 2, true};
    if (b0 >= 0xE0 && b0 < 0xF0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        const char32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};  // not overlong, no surrogate
    }
    return ::quorral_utils::text::decode_at(s, pos);
}
// The UTF-8 form of a scalar value (the replacement character for anything else).
std::string encode(char32_t cp);
// Byte offset where the character that ends at `pos` begins (0 at the start).
std::size_t prev_char_start(std::string_view s, std::size_t pos);
// Unicode White_Space.
inline bool is_white_space(char32_t cp) { return ::quorral_utils::text::is_white_space(cp); }

// Whether terminals disagree on the width of this cluster: several code points (emoji
// presentation, ZWJ and flag sequences, combining marks), a single emoji, or an East Asian
// Ambiguous character. The box-drawing and block glyphs the toolkit draws its frames with
// are left out: a terminal drawing those two columns wide cannot show any screen anyway.
bool uncertain_width(std::string_view grapheme);

// Length in bytes of the grapheme cluster that starts at byte `pos` of `s` (at least 1).
// An invalid UTF-8 byte is a cluster of its own.
std::size_t next_grapheme_length(std::string_view s, std::size_t pos);

// Length in bytes and display width of the cluster at `pos` (the two calls above in one,
// with a table-driven fast path for clusters of one character of the Basic Multilingual Plane).
std::size_t next_grapheme(std::string_view s, std::size_t pos, std::uint16_t& width);

// Display width in columns of one grapheme cluster: 0 for control and combining-only
// clusters, 2 for wide (East Asian wide, emoji presentation) clusters, else 1.
std::uint16_t grapheme_width(std::string_view grapheme);

// The grapheme cluster at byte `i` of `s` (i < s.size()): its text, display width and the
// bytes it takes. Invalid bytes come through as the replacement character with width 1
// (taking one byte). ASCII takes a fast path.
struct Cluster {
    std::string_view text;
    std::uint16_t width = 0;
    std::size_t length = 1;
};
inline Cluster cluster_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool next_ascii = i + 1 >= s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80;
    if (c < 0x80 && next_ascii && !(c == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
        return {s.substr(i, 1), static_cast<std::uint16_t>(c >= 0x20 && c < 0x7f ? 1 : 0), 1};
    std::uint16_t width = 0;
    const std::size_t len = next_grapheme(s, i, width);
    if (len == 1 && c >= 0x80) return {kReplacement, 1, 1};
    return {s.substr(i, len), width, len};
}

// Calls fn(symbol, width, byte offset in `s`) for each grapheme cluster of `s` (see
// cluster_at), in order, until fn returns false.
template <class F>
void visit_graphemes(std::string_view s, F&& fn) {
    for (std::size_t i = 0; i < s.size();) {
        const Cluster c = cluster_at(s, i);
        if (!fn(c.text, c.width, i)) return;
        i += c.length;
    }
}

// Calls fn(symbol, width) for each grapheme cluster of `s`, in order, or fn(symbol, width,
// byte offset in `s`) when fn takes three arguments (see visit_graphemes).
template <class F>
void for_each_grapheme(std::string_view s, F&& fn0) {
    visit_graphemes(s, [&](std::string_view g, std::uint16_t w, std::size_t at) {
        if constexpr (std::is_invocable_v<F&, std::string_view, std::uint16_t, std::size_t>) {
            fn0(g, w, at);
        } else {
            (void)at;
            fn0(g, w);
        }
        return true;
    });
}

// Display width of a text: the sum of its clusters' widths.
std::size_t display_width(std::string_view s);

// Number of Unicode scalar values (characters) in valid UTF-8 text; an invalid byte counts as one.
std::size_t char_count(std::string_view s);

// Byte offset of the `n`-th character (or s.size() when there are fewer).
std::size_t char_to_byte(std::string_view s, std::size_t n);

// Whether a cluster counts as white space for word wrapping: every character is Unicode
// white space, except the no-break space; the zero-width space counts as white space.
bool is_whitespace(std::string_view grapheme);

}  // namespace quorral_utils::tui::unicode
