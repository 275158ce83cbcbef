// EVM encodings without a node-side wallet: hex text, addresses, decimal
// amounts, RLP, the signed EIP-1559 (type 2) transaction and ERC-20 call data.
// Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/core/error.hpp"

namespace quorral_utils::evm {

using error::Result;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Unsigned 256-bit integer, 32 bytes, most significant first.
using U256 = std::array<std::uint8_t, 32>;

U256 u256_from_u64(std::uint64_t v);
U256 u256_from_u128(unsigned __int128 v);
// The lower 16 bytes as a number (the upper ones are ignored).
unsigned __int128 u256_low_u128(const U256& v);

using Address = std::array<std::uint8_t, 20>;

// "0x" prefix optional (lower-case x, removed once); errors: "hex string has odd
// length" (with location), "invalid hex char at position {n}".
Result<Bytes> hexadecimal_to_bytes(std::string_view text);
// "0x" and two lower-case digits per byte.
std::string bytes_to_hexadecimal(ByteView bytes);
Result<Address> parse_address(std::string_view text);

// Decimal amount text to smallest units: digits with at most one point; extra
// fraction digits beyond `decimals` are dropped (never rounded). At most 2^128-1.
Result<U256> amount_to_u256(std::string_view amount, std::uint8_t decimals);
// "1.50", "0.000001": a point and at least two fraction digits; 0 gives "0.00".
std::string u256_to_amount(const U256& value, unsigned decimals);
// The same rule for a 128-bit amount; with 0 or 1 decimals the fraction has one digit ("7.0").
std::string u128_to_amount(unsigned __int128 value, unsigned decimals);

Bytes rlp_encode_u64(std::uint64_t v);
Bytes rlp_encode_u256(const U256& v);
Bytes rlp_encode_bytes(ByteView b);
Bytes rlp_encode_list(std::span<const Bytes> items);

// An EIP-1559 transfer (the access list is always empty).
struct Eip1559Transaction {
    std::uint64_t chain_id = 0;
    std::uint64_t nonce = 0;
    std::uint64_t max_priority_fee_per_gas = 0;
    std::uint64_t max_fee_per_gas = 0;
    std::uint64_t gas_limit = 0;
    Address to{};
    U256 value{};
    Bytes data;

    std::vector<Bytes> rlp_fields_unsigned() const;
    // 0x02 || rlp([chain_id, nonce, tip, fee cap, gas, to, value, data, []])
    Bytes encode_for_signing() const;
    Bytes encode_signed(std::uint64_t y_parity, const U256& r, const U256& s) const;
    // RFC 6979 deterministic, low-s secp256k1 signature over Keccak-256 of the payload.
    Result<Bytes> sign(ByteView private_key) const;
    Result<std::string> sign_hex(ByteView private_key) const;
};

namespace abi {
// transfer(address,uint256): 68 bytes.
Bytes encode_transfer(const Address& recipient, const U256& amount);
// balanceOf(address): 36 bytes.
Bytes encode_balance_of(const Address& owner);
}  // namespace abi

}  // namespace quorral_utils::evm
