#include "quorral_utils/tui/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace quorral_utils::tui::unicode {
namespace {

// Decodes one scalar at `pos`; returns its byte length, or -1 for an invalid sequence.
inline int unicode_decode_one(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
    const Decoded d = decode(s, pos);
    if (!d.valid) return -1;
    cp = static_cast<utf8proc_int32_t>(d.code_point);
    return static_cast<int>(d.length);
}

bool is_regional_indicator(utf8proc_int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

struct CodeRange {
    char32_t lo, hi;
};
constexpr CodeRange kAmbiguous[] = {
#include "ambiguous_width.inc"
};

bool is_ambiguous(char32_t cp) {
    auto it = std::upper_bound(std::begin(kAmbiguous), std::end(kAmbiguous), cp,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(kAmbiguous) && cp <= std::prev(it)->hi;
}

bool is_unicode_space(utf8proc_int32_t cp) { return ::quorral_utils::text::is_white_space(static_cast<char32_t>(cp)); }

// Per character of the Basic Multilingual Plane: bits 0-1 the width, bit 2 set when the
// character always stands alone as a cluster next to another such character (grapheme
// break class Other or Extended_Pictographic, not a control). Built once, on first use.
constexpr std::uint8_t kSimple = 4;
constexpr std::uint8_t kUncertain = 8;  // see uncertain_width
bool uncertain_code_point(char32_t cp);

const std::uint8_t* bmp_table() {
    static const auto* table = [] {
        auto* t = new std::uint8_t[0x10000];
        for (utf8proc_int32_t cp = 0; cp < 0x10000; ++cp) {
            const auto* prop = utf8proc_get_property(cp);
            const bool control = utf8proc_category(cp) == UTF8PROC_CATEGORY_CC;
            int w = control ? 0 : utf8proc_charwidth(cp);
            w = w < 0 ? 0 : (w > 2 ? 2 : w);
            const bool simple = !control && (prop->boundclass == UTF8PROC_BOUNDCLASS_OTHER ||
                                             prop->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC);
            t[cp] = static_cast<std::uint8_t>(w | (simple ? kSimple : 0) |
                                              (uncertain_code_point(static_cast<char32_t>(cp)) ? kUncertain : 0));
        }
        return t;
    }();
    return table;
}

}  // namespace

std::string encode(char32_t cp) {
    utf8proc_uint8_t buf[4];
    if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) return std::string(kReplacement);
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::size_t prev_char_start(std::string_view s, std::size_t pos) {
    if (pos == 0) return 0;
    pos = std::min(pos, s.size());
    // Step back over at most three continuation bytes, then check that the lead byte
    // really spans up to `pos`; otherwise the last byte is a malformed character of its own.
    std::size_t p = pos - 1;
    while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return p + decode(s, p).length == pos ? p : pos - 1;
}

namespace {
bool uncertain_code_point(char32_t cp) {
    if (cp >= 0x2500 && cp <= 0x259F) return false;  // box drawing and blocks
    if (is_ambiguous(cp) || is_regional_indicator(static_cast<utf8proc_int32_t>(cp))) return true;
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
           UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}
}  // namespace

bool uncertain_width(std::string_view g) {
    if (g.size() <= 1) return false;
    const Decoded d = decode(g, 0);
    if (!d.valid) return true;
    if (d.length < g.size()) return true;  // a sequence of code points
    if (d.code_point < 0x10000) return (bmp_table()[d.code_point] & kUncertain) != 0;
    return uncertain_code_point(d.code_point);
}

std::size_t next_grapheme(std::string_view s, std::size_t pos, std::uint16_t& width) {
    utf8proc_int32_t cp = 0;
    const int len = unicode_decode_one(s, pos, cp);
    if (len > 0 && cp < 0x10000) {
        const std::uint8_t* t = bmp_table();
        const std::size_t next = pos + static_cast<std::size_t>(len);
        bool alone = false;
        if (t[cp] & kSimple) {
            if (next >= s.size() || static_cast<unsigned char>(s[next]) < 0x80) {
                alone = true;  // ASCII never joins a preceding character of this kind
            } else {
                utf8proc_int32_t cp2 = 0;
                alone = unicode_decode_one(s, next, cp2) > 0 && cp2 < 0x10000 && (t[cp2] & kSimple);
            }
        }
        if (alone) {
            width = t[cp] & 3;
            return static_cast<std::size_t>(len);
        }
    }
    const std::size_t n = next_grapheme_length(s, pos);
    width = grapheme_width(s.substr(pos, n));
    return n;
}

std::size_t next_grapheme_length(std::string_view s, std::size_t pos) {
    utf8proc_int32_t prev = 0;
    int len = unicode_decode_one(s, pos, prev);
    if (len < 0) return 1;
    std::size_t i = pos + static_cast<std::size_t>(len);
    utf8proc_int32_t state = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp = 0;
        const int l = unicode_decode_one(s, i, cp);
        if (l < 0) break;
        if (utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
        prev = cp;
        i += static_cast<std::size_t>(l);
    }
    return i - pos;
}

std::uint16_t grapheme_width(std::string_view g) {
    utf8proc_int32_t first = 0;
    int len = unicode_decode_one(g, 0, first);
    if (len < 0) return 1;
    const auto cat = utf8proc_category(first);
    if (cat == UTF8PROC_CATEGORY_CC) return 0;
    int width = utf8proc_charwidth(first);
    std::size_t i = static_cast<std::size_t>(len);
    int regional = is_regional_indicator(first) ? 1 : 0;
    while (i < g.size()) {
        utf8proc_int32_t cp = 0;
        const int l = unicode_decode_one(g, i, cp);
        if (l < 0) break;
        // A variation selector 16 asks for the emoji (wide) presentation; a pair of regional
        // indicators is one flag.
        if (cp == 0xFE0F && width == 1) width = 2;
        if (is_regional_indicator(cp)) ++regional;
        i += static_cast<std::size_t>(l);
    }
    if (regional >= 2) width = 2;
    if (width < 0) width = 0;
    if (width > 2) width = 2;
    return static_cast<std::uint16_t>(width);
}

std::size_t display_width(std::string_view s) {
    std::size_t total = 0;
    for_each_grapheme(s, [&](std::string_view, std::uint16_t w) { total += w; });
    return total;
}

namespace {
// Byte length of the character at `i`; a malformed byte counts as one character.
std::size_t char_len_at(std::string_view s, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    utf8proc_int32_t cp = 0;
    const int l = unicode_decode_one(s, i, cp);
    return l < 0 ? 1 : static_cast<std::size_t>(l);
}
}  // namespace

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += char_len_at(s, i)) ++n;
    return n;
}

std::size_t char_to_byte(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) i += char_len_at(s, i);
    return i;
}

bool is_whitespace(std::string_view g) {
    if (g.empty()) return false;
    if (g.size() == 1) {
        const auto c = static_cast<unsigned char>(g[0]);
        if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    }
    bool all_space = true;
    for (std::size_t i = 0; i < g.size();) {
        utf8proc_int32_t cp = 0;
        const int l = unicode_decode_one(g, i, cp);
        if (l < 0) return false;
        if (cp == 0x200B) return g.size() == static_cast<std::size_t>(l);  // zero-width space alone
        if (cp == 0xA0 || !is_unicode_space(cp)) all_space = false;
        i += static_cast<std::size_t>(l);
    }
    return all_space;
}

}  // namespace quorral_utils::tui::unicode
