#include "state/json_text.hpp"

#include <cstring>

#include "quorral_utils/core/text.hpp"

namespace vantelle_server::state::json_text {

namespace {
// 0: copied as is; 1: escaped; 2: first byte of a multi-byte sequence (checked).
constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

// True when one of the 8 bytes needs a look: below 0x20, '"', '\\' or >= 0x80.
inline bool needs_look(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((x - 0x20 * ones) & ~x & highs) | has_zero(x ^ ('"' * ones)) | has_zero(x ^ ('\\' * ones)) | (x & highs);
}
}  // namespace

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain ASCII, the common case, goes eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t x;
            std::memcpy(&x, s.data() + i, 8);
            if (needs_look(x)) break;
            i += 8;
        }
        if (i >= n) break;
        auto c = static_cast<unsigned char>(s[i]);
        auto cls = kClass[c];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
            // Overlong forms, surrogates and code points above U+10FFFF are refused too.
            auto decoded = quorral_utils::text::decode_at(s, i);
            if (!decoded.valid) throw InvalidUtf8();
            i += decoded.length;
            continue;
        }
        out.append(s.data() + run, i - run);
        run = ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, n - run);
    out += '"';
}

}  // namespace vantelle_server::state::json_text
