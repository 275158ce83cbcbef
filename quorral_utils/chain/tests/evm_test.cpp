/*
 * Checks that the amount formatter gives the same text for a 128-bit value and for that value
 * widened to U256, then checks hex decoding and encoding, address parsing and the balanceOf call
 * data.
 */
#include <gtest/gtest.h>

#include "quorral_utils/chain/evm.hpp"

using namespace quorral_utils::evm;

TEST(EvmAmountTest, DecimalTextOfBaseUnits) {
    const unsigned __int128 e18 = static_cast<unsigned __int128>(1'000'000'000'000'000'000ull);
    struct Case {
        unsigned __int128 v;
        unsigned decimals;
        const char* text;
    } cases[] = {
        {0, 18, "0.00"},
        {e18, 18, "1.00"},
        {1, 18, "0.000000000000000001"},
        {10'500'000, 6, "10.50"},
        {1'234'567, 6, "1.234567"},
        {123'456'789, 6, "123.456789"},
        {2'000'000, 6, "2.00"},
        {1, 6, "0.000001"},
        {5'000, 9, "0.000005"},
        {1'500'000'000, 9, "1.50"},
        {10'000'000, 6, "10.00"},
        {7, 0, "7.0"},
        {75, 1, "7.5"},
        {70, 1, "7.0"},
        {e18 * e18, 18, "1000000000000000000.00"},
    };
    for (const auto& c : cases) {
        // Both formatters must agree. Trailing fraction zeros are dropped, but two digits stay, or
        // one when decimals is 0 or 1: 7 at 0 decimals is "7.0" and 70 at 1 decimal is "7.0". The
        // last case, 10^18 × 10^18 = 10^36, still fits in 128 bits.
        EXPECT_EQ(u128_to_amount(c.v, c.decimals), c.text);
        EXPECT_EQ(u256_to_amount(u256_from_u128(c.v), c.decimals), c.text);
    }
    // Only the low 128 bits count.
    U256 high{};
    // Byte 0 is the top byte of the big-endian value and lies above the low 128 bits, so only byte
    // 31 counts and the value reads as 1.
    high[0] = 1;
    high[31] = 1;
    EXPECT_EQ(u256_to_amount(high, 6), "0.000001");
}

TEST(EvmHexTest, DecodeEncodeAndAddresses) {
    auto b = hexadecimal_to_bytes("0xA0ff");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (std::vector<std::uint8_t>{0xa0, 0xff}));
    EXPECT_EQ(bytes_to_hexadecimal(*b), "0xa0ff");
    EXPECT_TRUE(hexadecimal_to_bytes("").value().empty());
    EXPECT_EQ(hexadecimal_to_bytes("abc").error().message, "hex string has odd length");
    EXPECT_FALSE(hexadecimal_to_bytes("0xzz"));

    const std::string hex40 = "9858effd232b4033e47d90003d41ec34ecaeda94";
    EXPECT_TRUE(parse_address("0x" + hex40));
    EXPECT_TRUE(parse_address(hex40));
    EXPECT_TRUE(parse_address("0x9858EfFD232B4033E47d90003D41EC34EcaEda94"));
    // Only a lowercase "0x" prefix is stripped, and leading whitespace is not trimmed.
    EXPECT_FALSE(parse_address("0X" + hex40));
    EXPECT_FALSE(parse_address(" 0x" + hex40));
    EXPECT_EQ(parse_address("0x" + hex40 + "00").error().message, "address must be 20 bytes, got 21");
    EXPECT_FALSE(parse_address(""));

    auto data = quorral_utils::evm::abi::encode_balance_of(*parse_address("0x" + hex40));
    // A 4-byte selector, then the address left-padded with 12 zero bytes to fill one 32-byte word.
    EXPECT_EQ(bytes_to_hexadecimal(data), "0x70a08231000000000000000000000000" + hex40);
}
