// EVM helpers: hexadecimal text, addresses, 256-bit amounts as decimal text and
// the ERC-20 call data the wallet sends.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/error.hpp"

namespace quorral_utils::evm {

using error::Result;

using Address = std::array<std::uint8_t, 20>;
// A 256-bit number, big-endian.
using U256 = std::array<std::uint8_t, 32>;

// Optional leading "0x", then two hex digits (either case) per byte.
// Errors: "hex string has odd length", "invalid hex character `{c}` at {i}".
Result<std::vector<std::uint8_t>> hexadecimal_to_bytes(std::string_view text);
// "0x" and two lower-case hex digits per byte.
std::string bytes_to_hexadecimal(std::span<const std::uint8_t> bytes);

// Exactly 20 bytes of hex ("0x" in lower case optional).
// Error: "address must be 20 bytes, got {n}", or the decoder's error.
Result<Address> parse_address(std::string_view text);

// Decimal text of the low 128 bits with `decimals` places: "0.00" for zero,
// otherwise the fraction keeps at least two digits and loses trailing zeros.
std::string u256_to_amount(const U256& value, unsigned decimals);
// The same rule for a 128-bit amount; with 0 or 1 decimals the fraction has one digit ("7.0").
std::string u128_to_amount(unsigned __int128 value, unsigned decimals);

namespace abi {
// balanceOf(address): selector 70a08231, then the address left-padded to 32 bytes.
std::array<std::uint8_t, 36> encode_balance_of(const Address& owner);
}  // namespace abi

}  // namespace quorral_utils::evm
