/*
 * Implements the EVM encodings declared in the header: hex text to and from bytes, decimal amount
 * text to 32-byte big-endian values and back, RLP, EIP-1559 typed transactions and two ERC-20 call
 * payloads. Amounts are carried as at most 128 bits: u256_from_u128 fills only the low 16 bytes
 * and u256_low_u128 reads only those. Signing builds the nine unsigned RLP fields, prefixes their
 * RLP list with the type byte 0x02, hashes that with Keccak-256, signs the digest, then encodes
 * the same fields plus parity, r and s under the same prefix. RLP numbers are big-endian with
 * leading zero bytes removed, so zero is written as the empty string 0x80.
 */
#include "quorral_utils/chain/evm.hpp"

#include <algorithm>

namespace quorral_utils::evm {

using error::KrelError;

namespace {

KrelError plain(std::string msg) { return KrelError::from_message(std::move(msg)); }

// Returns 0 to 15 for a hex digit of either case and -1 for any other character, which callers
// treat as an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Big-endian bytes without leading zero bytes.
ByteView strip_leading_zeros(ByteView b) {
    std::size_t i = 0;
    while (i < b.size() && b[i] == 0) ++i;
    return b.subspan(i);
}

// Minimal big-endian form: bytes are emitted only from the first nonzero one on, so 65000 gives FD
// E8 and 0 gives an empty vector.
Bytes be_bytes(std::uint64_t v) {
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        auto byte = static_cast<std::uint8_t>(v >> shift);
        if (!out.empty() || byte) out.push_back(byte);
    }
    return out;
}

// The RLP length prefix of a string (base 0x80) or a list (base 0xC0).
Bytes length_prefix(std::size_t len, std::uint8_t base) {
    // Short payloads put the length in the prefix byte itself; longer ones put the byte count of
    // the length there, then the length. For 68 bytes: 0x80 + 55 + 1 = 0xB8, followed by 0x44.
    if (len <= 55) return {static_cast<std::uint8_t>(base + len)};
    Bytes len_bytes = be_bytes(len);
    Bytes out{static_cast<std::uint8_t>(base + 55 + len_bytes.size())};
    out.insert(out.end(), len_bytes.begin(), len_bytes.end());
    return out;
}

// Digits come out least significant first and are reversed at the end.
std::string u128_to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace

// ---- U256 -------------------------------------------------------------------

U256 u256_from_u64(std::uint64_t v) { return u256_from_u128(v); }

// Walks from byte 31 down to byte 16, taking the low byte of v each time; bytes 0 to 15 stay zero.
U256 u256_from_u128(unsigned __int128 v) {
    U256 out{};
    for (int i = 31; i >= 16; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
    return out;
}

unsigned __int128 u256_low_u128(const U256& v) {
    unsigned __int128 out = 0;
    // Reads bytes 16 to 31 most significant first; any value in bytes 0 to 15 is lost.
    for (std::size_t i = 16; i < 32; ++i) out = (out << 8) | v[i];
    return out;
}

// ---- hex and addresses ------------------------------------------------------

Result<Bytes> hexadecimal_to_bytes(std::string_view text) {
    // Only a lower-case "0x" is removed, and only once; "0X12" fails on the 'X'.
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2) return error::fail(error::err("hex string has odd length"));
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        // The reported position is the offset, after prefix removal, of the first character of the
        // bad pair.
        if (hi < 0 || lo < 0) return error::fail(plain("invalid hex char at position " + std::to_string(i)));
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string bytes_to_hexadecimal(ByteView bytes) { return "0x" + crypto::to_hex(bytes); }

Result<Address> parse_address(std::string_view text) {
    Bytes b = QU_TRY(hexadecimal_to_bytes(text));
    // The length is checked after decoding, so exactly 40 hex digits are needed.
    if (b.size() != 20) return error::fail(error::err("address must be 20 bytes, got " + std::to_string(b.size())));
    Address a;
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

// ---- amounts ---------------------------------------------------------------

Result<U256> amount_to_u256(std::string_view amount, std::uint8_t decimals) {
    const auto points = std::count(amount.begin(), amount.end(), '.');
    if (points > 1) return error::fail(error::err("invalid amount: " + std::string(amount)));
    // Only digits and the one point: a sign, blank, exponent or stray character
    // anywhere (also past the token's decimals) makes the amount unreadable.
    if (!std::all_of(amount.begin(), amount.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return error::fail(plain("invalid amount '" + std::string(amount) +
                                 "': only digits and at most one decimal point are allowed"));
    const auto dot = amount.find('.');
    std::string_view whole = amount.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : amount.substr(dot + 1);
    std::string digits(whole);
    // Whole and fraction digits are joined and the fraction is cut or zero-padded to `decimals`:
    // "12.5" at 6 gives "12" + "5" + "00000" = 12500000; "1.2345678" at 6 drops the final 8.
    digits += frac.substr(0, std::min<std::size_t>(frac.size(), decimals));
    if (frac.size() < decimals) digits.append(decimals - frac.size(), '0');
    const auto first = digits.find_first_not_of('0');
    // An empty string, "." or all zeros gives the zero value.
    if (first == std::string::npos) return U256{};
    unsigned __int128 v = 0;
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    for (std::size_t i = first; i < digits.size(); ++i) {
        const unsigned d = static_cast<unsigned>(digits[i] - '0');
        // Checks v * 10 + d <= 2^128 - 1 before computing it, so the loop never wraps.
        if (v > (kMax - d) / 10)
            return error::fail(
                plain("invalid amount '" + std::string(amount) + "': number too large to fit in target type"));
        v = v * 10 + d;
    }
    return u256_from_u128(v);
}

std::string u256_to_amount(const U256& value, unsigned decimals) {
    return u128_to_amount(u256_low_u128(value), decimals);
}

std::string u128_to_amount(unsigned __int128 v, unsigned decimals) {
    if (v == 0) return "0.00";
    std::string s = u128_to_decimal(v);
    std::string whole, frac;
    if (decimals == 0) {
        whole = s;
        frac.assign(1, '0');  // (not = "0": GCC 12 warns falsely on that assignment)
    } else if (s.size() <= decimals) {
        whole = "0";
        frac = std::string(decimals - s.size(), '0') + s;
    } else {
        whole = s.substr(0, s.size() - decimals);
        frac = s.substr(s.size() - decimals);
    }
    // Trailing zeros are cut but at least two fraction digits are kept: 1500000 at 6 gives "5",
    // widened to "50", so "1.50"; an all-zero fraction gives "00".
    std::string trimmed = frac.substr(0, frac.find_last_not_of('0') + 1);
    if (trimmed.size() < 2) trimmed = frac.substr(0, 2);
    return whole + "." + trimmed;
}

// ---- RLP -------------------------------------------------------------------

Bytes rlp_encode_bytes(ByteView b) {
    // A single byte below 0x80 is its own encoding; an empty input becomes 0x80.
    if (b.size() == 1 && b[0] < 0x80) return {b[0]};
    Bytes out = length_prefix(b.size(), 0x80);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes rlp_encode_u64(std::uint64_t v) { return rlp_encode_bytes(be_bytes(v)); }

Bytes rlp_encode_u256(const U256& v) { return rlp_encode_bytes(strip_leading_zeros(v)); }

Bytes rlp_encode_list(std::span<const Bytes> items) {
    // The list length is the sum of the already encoded items, so callers must pass RLP-encoded
    // fields.
    std::size_t len = 0;
    for (const auto& i : items) len += i.size();
    Bytes out = length_prefix(len, 0xC0);
    out.reserve(out.size() + len);
    for (const auto& i : items) out.insert(out.end(), i.begin(), i.end());
    return out;
}

// ---- EIP-1559 --------------------------------------------------------------

std::vector<Bytes> Eip1559Transaction::rlp_fields_unsigned() const {
    std::vector<Bytes> f;
    // Room for the nine unsigned fields and the three signature fields appended by encode_signed.
    f.reserve(12);
    f.push_back(rlp_encode_u64(chain_id));
    f.push_back(rlp_encode_u64(nonce));
    f.push_back(rlp_encode_u64(max_priority_fee_per_gas));
    f.push_back(rlp_encode_u64(max_fee_per_gas));
    f.push_back(rlp_encode_u64(gas_limit));
    f.push_back(rlp_encode_bytes(to));
    f.push_back(rlp_encode_u256(value));
    f.push_back(rlp_encode_bytes(data));
    f.push_back({0xC0});  // empty access list
    return f;
}

namespace {
Bytes typed(std::span<const Bytes> items) {
    Bytes out{0x02};
    Bytes list = rlp_encode_list(items);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}
}  // namespace

Bytes Eip1559Transaction::encode_for_signing() const { return typed(rlp_fields_unsigned()); }

Bytes Eip1559Transaction::encode_signed(std::uint64_t y_parity, const U256& r, const U256& s) const {
    auto f = rlp_fields_unsigned();
    // Parity, r and s follow the nine fields inside the same list, under the same 0x02 prefix.
    f.push_back(rlp_encode_u64(y_parity));
    f.push_back(rlp_encode_u256(r));
    f.push_back(rlp_encode_u256(s));
    return typed(f);
}

Result<Bytes> Eip1559Transaction::sign(ByteView private_key) const {
    // The digest covers the 0x02 byte as well as the RLP list; the signature's recovery id is
    // written as the parity field.
    const crypto::Hash32 digest = crypto::keccak256(encode_for_signing());
    crypto::RecoverableSignature sig = QU_TRY(crypto::sign_digest_secp256k1(digest, private_key));
    return encode_signed(sig.recovery_id, sig.r, sig.s);
}

Result<std::string> Eip1559Transaction::sign_hex(ByteView private_key) const {
    Bytes signed_tx = QU_TRY(sign(private_key));
    return bytes_to_hexadecimal(signed_tx);
}

// ---- ABI -------------------------------------------------------------------

namespace abi {

// Selector, then each argument as one 32-byte word (addresses left-padded).
Bytes encode_transfer(const Address& recipient, const U256& amount) {
    // Layout: 4-byte selector, recipient right-aligned in the first 32-byte word (offsets 16 to
    // 35), then the 32-byte amount at offsets 36 to 67.
    Bytes out(4 + 32 + 32, 0);
    constexpr std::uint8_t selector[] = {0xA9, 0x05, 0x9C, 0xBB};
    std::copy(std::begin(selector), std::end(selector), out.begin());
    std::copy(recipient.begin(), recipient.end(), out.begin() + 4 + 12);
    std::copy(amount.begin(), amount.end(), out.begin() + 36);
    return out;
}

Bytes encode_balance_of(const Address& owner) {
    // Selector followed by the owner right-aligned in one 32-byte word, offsets 16 to 35.
    Bytes out(4 + 32, 0);
    constexpr std::uint8_t selector[] = {0x70, 0xA0, 0x82, 0x31};
    std::copy(std::begin(selector), std::end(selector), out.begin());
    std::copy(owner.begin(), owner.end(), out.begin() + 4 + 12);
    return out;
}

}  // namespace abi

}  // namespace quorral_utils::evm
