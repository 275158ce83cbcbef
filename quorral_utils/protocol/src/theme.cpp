/*
 * Parses colour text into red, green and blue bytes. colour_digits trims white space and leading
 * '#' and requires six characters. is_valid_colour then checks that each of them is a hex digit,
 * and read_colour decodes them two at a time through read_pair.
 */
#include "quorral_utils/protocol/theme.hpp"

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::protocol {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint8_t> read_pair(char a, char b) {
    // A pair starting with '+' reads only its second character, as one digit from 0 to 15, so "+a"
    // gives 10 while "0a" also gives 10 through the two-digit path.
    if (a == '+') {
        int d = hex_digit(b);
        if (d < 0) return std::nullopt;
        return static_cast<std::uint8_t>(d);
    }
    int hi = hex_digit(a), lo = hex_digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}
}  // namespace

std::optional<std::string_view> colour_digits(std::string_view text) {
    std::string_view s = text::trim_white_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // Only the length is checked here; each caller checks or decodes the characters itself.
    if (s.size() != 6) return std::nullopt;
    return s;
}

bool is_valid_colour(std::string_view text) {
    auto digits = colour_digits(text);
    if (!digits) return false;
    for (char c : *digits)
        if (hex_digit(c) < 0) return false;
    return true;
}

std::optional<std::array<std::uint8_t, 3>> read_colour(std::string_view text) {
    auto s = colour_digits(text);
    if (!s) return std::nullopt;
    auto r = read_pair((*s)[0], (*s)[1]);
    auto g = read_pair((*s)[2], (*s)[3]);
    auto b = read_pair((*s)[4], (*s)[5]);
    if (!r || !g || !b) return std::nullopt;
    return std::array<std::uint8_t, 3>{*r, *g, *b};
}

}  // namespace quorral_utils::protocol
