/*
 * Converts between hexadecimal text and bytes, parses 20-byte addresses, formats integer token
 * amounts as decimal strings, and builds balance-query call data. parse_address relies on
 * hexadecimal_to_bytes for decoding and error messages. u256_to_amount takes the low 128 bits of a
 * 32-byte big-endian value and hands them to u128_to_amount, which splits the value into whole and
 * fractional parts and renders both through to_decimal.
 */
#include "quorral_utils/evm.hpp"

#include <algorithm>

namespace quorral_utils::evm {

using error::err;
using error::fail;

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Produces digits least significant first and reverses them at the end, since std::to_string has
// no overload for 128-bit integers.
std::string to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(s.begin(), s.end());
    return s;
}
}  // namespace

Result<std::vector<std::uint8_t>> hexadecimal_to_bytes(std::string_view text) {
    // Only a lowercase "0x" prefix is stripped; empty text, or a bare "0x", gives an empty vector.
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return fail(err("hex string has odd length"));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // The index counts from after any prefix, so "0xag" reports `g` at 1.
            std::size_t bad = hi < 0 ? i : i + 1;
            return fail(err("invalid hex character `" + std::string(1, text[bad]) + "` at " + std::to_string(bad)));
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string bytes_to_hexadecimal(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s = "0x";
    s.reserve(2 + bytes.size() * 2);
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0xf]);
    }
    return s;
}

Result<Address> parse_address(std::string_view text) {
    auto bytes = hexadecimal_to_bytes(text);
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->size() != 20) return fail(err("address must be 20 bytes, got " + std::to_string(bytes->size())));
    Address a{};
    std::copy(bytes->begin(), bytes->end(), a.begin());
    return a;
}

std::string u128_to_amount(unsigned __int128 value, unsigned decimals) {
    // Zero returns "0.00" whatever the decimals, skipping the padding logic below.
    if (value == 0) return "0.00";
    unsigned __int128 scale = 1;
    bool overflow = false;  // 10^decimals beyond 128 bits: every amount is a pure fraction
    for (unsigned i = 0; i < decimals; ++i) {
        // Checking before multiplying keeps scale from wrapping: 10^38 still fits in 128 bits, so
        // 38 decimals work, but 39 or more set overflow and the whole value becomes the fraction.
        if (scale > static_cast<unsigned __int128>(-1) / 10) {
            overflow = true;
            break;
        }
        scale *= 10;
    }
    unsigned __int128 whole = overflow ? 0 : value / scale;
    unsigned __int128 rem = overflow ? value : value % scale;
    std::string frac = to_decimal(rem);
    // Padded to the decimals (one digit at least), then trailing zeros go, down to two digits.
    std::size_t width = std::max(decimals, 1u);
    if (frac.size() < width) frac.insert(0, width - frac.size(), '0');
    std::size_t keep = frac.size();
    while (keep > 2 && frac[keep - 1] == '0') --keep;
    frac.resize(keep);
    return to_decimal(whole) + "." + frac;
}

std::string u256_to_amount(const U256& value, unsigned decimals) {
    unsigned __int128 low = 0;
    // Bytes 16 to 31 are the low half in big-endian order; the high 16 bytes are ignored.
    for (std::size_t i = 16; i < 32; ++i) low = (low << 8) | value[i];
    return u128_to_amount(low, decimals);
}

namespace abi {
std::array<std::uint8_t, 36> encode_balance_of(const Address& owner) {
    // Four selector bytes come first, then the owner as one 32-byte word left-padded with zeros,
    // so its 20 bytes start at offset 16 and bytes 4 to 15 stay zero.
    std::array<std::uint8_t, 36> data{0x70, 0xa0, 0x82, 0x31};
    std::copy(owner.begin(), owner.end(), data.begin() + 16);
    return data;
}
}  // namespace abi

}  // namespace quorral_utils::evm
