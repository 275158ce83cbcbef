// Base58 with the Bitcoin alphabet (Solana addresses and signatures).
#include "quorral_utils/crypto/crypto.hpp"

namespace quorral_utils::crypto {

namespace {
// 58 symbols. Leading zero bytes are written with '1', the symbol for digit 0.
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Built at compile time: each ASCII byte maps to its digit value, or -1 if it is not in the
// alphabet.
constexpr std::array<std::int8_t, 128> make_index() {
    std::array<std::int8_t, 128> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kIndex = make_index();
}  // namespace

namespace bs58 {

// Each leading zero byte becomes one '1'. The rest is treated as a big-endian number: for every
// byte, all digits are multiplied by 256 and the byte is added.
std::string Encoder::into_string() const {
    std::size_t zeros = 0;
    while (zeros < input.size() && input[zeros] == 0) ++zeros;
    // Base-58 digits, least significant first; repeated multiply-and-add.
    std::vector<std::uint8_t> digits;
    // A byte carries about 1.37 base-58 digits (log 256 / log 58), so 138/100 per byte is enough
    // room.
    digits.reserve(input.size() * 138 / 100 + 1);
    for (std::size_t i = zeros; i < input.size(); ++i) {
        unsigned carry = input[i];
        for (auto& d : digits) {
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    // For example, {0x00, 0x3A}: one zero gives '1', and 58 is the digits 1,0, which reads "21".
    // The result is "121".
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
    return out;
}

// The inverse of into_string. Each leading '1' becomes a zero byte, and every other character
// multiplies the value by 58 and adds its digit. Empty input gives an empty vector.
Result<std::vector<std::uint8_t>> Decoder::into_vec() const {
    std::size_t ones = 0;
    while (ones < input.size() && input[ones] == '1') ++ones;
    std::vector<std::uint8_t> bytes;  // least significant first
    for (std::size_t i = ones; i < input.size(); ++i) {
        auto c = static_cast<unsigned char>(input[i]);
        int v = c < 128 ? kIndex[c] : -1;
        if (v < 0) {
            // Name the whole character, also when it is a multi-byte UTF-8 sequence.
            std::size_t len = 1;
            // The UTF-8 lead byte sets how many bytes the error names. substr clamps if the input
            // ends sooner.
            if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return error::fail(
                KrelError::from_message("invalid base58 character: " + std::string(input.substr(i, len))));
        }
        unsigned carry = static_cast<unsigned>(v);
        for (auto& b : bytes) {
            carry += static_cast<unsigned>(b) * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    std::vector<std::uint8_t> out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

}  // namespace bs58

std::string base58_encode(ByteView bytes) { return bs58::encode(bytes).into_string(); }

}  // namespace quorral_utils::crypto
