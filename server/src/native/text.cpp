#include "native/text.hpp"

#include <cstdint>

namespace vantelle_server::native {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    return 4;
}

// The character starting at `pos`; `len` receives its byte length.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    auto lead = static_cast<unsigned char>(s[pos]);
    len = sequence_length(lead);
    if (pos + len > s.size()) {
        len = 1;
        return lead;
    }
    if (len == 1) return lead;
    char32_t c = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    // Walk forward to find the end of the last non-blank character.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        std::size_t len = 0;
        bool blank = is_white_space(decode_at(text, pos, len));
        pos += len;
        if (!blank) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace vantelle_server::native
