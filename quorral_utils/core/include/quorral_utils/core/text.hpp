// Small text helpers every target shares: UTF-8 decoding, the Unicode
// White_Space test and trimming, ASCII case-insensitive comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorral_utils::text {

// One code point decoded from UTF-8.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 1;  // bytes taken; 1 for a byte that starts no valid sequence
    bool valid = false;
};

// The code point that starts at s[i] (i < s.size()), decoded by utf8proc.
Decoded decode_at(std::string_view s, std::size_t i);

// True when every byte belongs to a valid sequence.
bool is_valid_utf8(std::string_view s);
// s with each byte that starts no valid sequence replaced by U+FFFD.
std::string to_lossy(std::string_view s);

// Unicode White_Space (the 25 code points of the property).
bool is_white_space(char32_t c);

// Length in bytes of a white-space character at the start of s, else 0.
std::size_t white_space_prefix(std::string_view s);
// Length in bytes of a white-space character at the end of s, else 0.
std::size_t white_space_suffix(std::string_view s);

// s without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// Equal bytes, ASCII letters compared without regard to case.
bool iequals(std::string_view a, std::string_view b);

}  // namespace quorral_utils::text
