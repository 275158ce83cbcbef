/*
 * Turns numbers and text into display strings for the terminal interface. format_number groups
 * digits with commas. format_balance reads a decimal string and prints it with two to six
 * decimals. format_timestamp converts seconds since the Unix epoch into a UTC date and time.
 * truncate_address shortens long strings around an ellipsis while keeping its cuts on UTF-8
 * character boundaries.
 */
#include "quorral_utils/tui/format.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace quorral_utils::tui::format {

std::string format_number(std::uint64_t n) {
    // Example: 1234567 gives "1,234,567". A comma follows each digit that has a nonzero multiple
    // of three digits to its right.
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        std::size_t from_right = digits.size() - 1 - i;
        out.push_back(digits[i]);
        if (from_right != 0 && from_right % 3 == 0) out.push_back(',');
    }
    return out;
}

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
    // Only a is lowercased, so b must already be lowercase ASCII.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// The plain decimal reading: optional sign, digits with an optional fraction and
// exponent, or inf/infinity/nan in any case. No blanks, no hexadecimal.
std::optional<double> read_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A second sign after the first is rejected.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignore_case(s, "nan")) return std::nan("");
    // Only digits, one point, and an exponent may appear; from_chars accepts the rest exactly.
    for (char c : s) {
        bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
        if (!allowed) return std::nullopt;
    }
    double v = 0;
    // from_chars does not accept a leading '+', which is why the sign was removed above. It must
    // consume the whole string for the reading to count.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, like the standard reading.
        bool big = false;
        auto e = s.find_first_of("eE");
        // An exponent starting with '-' means the value was too small, so "1e-400" reads as 0.
        // "1e400", or a huge number with no exponent, reads as infinity.
        if (e == std::string_view::npos || s[e + 1] != '-') big = true;
        v = big ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return fmt::format("{:.{}f}", v, decimals);
}

}  // namespace

std::string format_balance(std::string_view text, bool short_form) {
    // Text that is not a number comes back unchanged. Trailing zeros are trimmed, but at least two
    // decimals remain. In long form "1.5" prints as 1.500000, trims to 1.5, and is redone as 1.50.
    // In short form "3.14159" gives 3.14. NaN and infinities have no point, so they are returned
    // as fixed prints them.
    auto value = read_decimal(text);
    if (!value) return std::string(text);
    std::string s = fixed(*value, short_form ? 2 : 6);
    auto dot = s.find('.');
    if (dot == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (s.size() - dot - 1 < 2) return fixed(*value, 2);
    return s;
}

std::string format_timestamp(std::uint64_t seconds) {
    std::uint64_t days = seconds / 86400;
    std::uint64_t rem = seconds % 86400;
    unsigned hour = static_cast<unsigned>(rem / 3600);
    unsigned minute = static_cast<unsigned>((rem % 3600) / 60);

    // Days since 1970-01-01 to a proleptic Gregorian date, on 400-year eras.
    std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so mp 10 and 11 are months 1 and 2. They belong to the next
    // calendar year, hence the increment below: doy 306 gives mp 10 and thus month 1.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", year, month, day, hour, minute);
}

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string truncate_address(std::string_view text) {
    // Strings under 15 bytes stay whole. Longer ones keep about 8 leading and 4 trailing bytes, so
    // "abcdefghijklmnopqrst" gives "abcdefgh...qrst".
    if (text.size() < 15) return std::string(text);
    // Cut only on character boundaries: the head may end earlier, the tail start later.
    std::size_t head = 8;
    while (head > 0 && is_continuation(text[head])) --head;
    std::size_t tail = text.size() - 4;
    while (tail < text.size() && is_continuation(text[tail])) ++tail;
    std::string out(text.substr(0, head));
    out += "...";
    out += text.substr(tail);
    return out;
}

}  // namespace quorral_utils::tui::format
