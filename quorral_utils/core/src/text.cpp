/*
 * UTF-8 helpers built on one decoder, decode_at, which returns the code point, byte length and
 * validity at a byte offset, using utf8proc for non-ASCII lead bytes. Validation, lossy repair and
 * white-space trimming all step through text with it. An invalid position counts as one byte, so
 * every caller moves forward and none stalls.
 */
#include "quorral_utils/core/text.hpp"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#include <algorithm>

namespace quorral_utils::text {

Decoded decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1, true};
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A malformed sequence yields length 1 so callers resynchronise at the next byte; e.g. C0 AF
    // becomes two replacement characters, one per byte.
    if (n <= 0) return {0, 1, false};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

bool is_valid_utf8(std::string_view s) {
    // Most text is ASCII: eight bytes at a time, the decoder only where a high bit shows.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < s.size();) {
        // The word test needs eight readable bytes; a shorter tail falls through to the byte-wise
        // checks.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        auto d = decode_at(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string to_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (d.valid)
            out.append(s.substr(i, d.length));
        else
            out += "\xEF\xBF\xBD";
        i += d.length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    auto d = decode_at(s, 0);
    return d.valid && is_white_space(d.code_point) ? d.length : 0;
}

std::size_t white_space_suffix(std::string_view s) {
    // A white-space character is at most 3 bytes long.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        auto d = decode_at(s, s.size() - n);
        // Tries end lengths 1 to 3 and takes the first valid decode ending exactly at the string
        // end; e.g. for "a" then U+3000 (E3 80 80), n=1 and n=2 start on continuation bytes and
        // fail, and n=3 decodes U+3000 and returns 3.
        if (d.valid && d.length == n) return is_white_space(d.code_point) ? n : 0;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view s) {
    while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
    while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    // ASCII-only case folding: bytes outside A–Z, including every non-ASCII byte, must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quorral_utils::text
