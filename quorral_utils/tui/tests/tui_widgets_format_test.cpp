/*
 * Checks the text formatters used by the terminal widgets against tables of inputs and expected
 * strings. It covers digit grouping, balance strings parsed as numbers, Unix seconds shown as UTC
 * civil dates, address shortening and dollar amounts without trailing zeros. Each failing row
 * streams its input into the message so it can be found.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/format.hpp"

using namespace quorral_utils::tui::format;
using quorral_utils::money::format_dollars;

TEST(FormatNumber, GroupsOfThree) {
    struct Case {
        std::uint64_t n;
        const char* want;
    };
    // The rows cover 999 with no separator, the first comma at 1000, and the uint64 maximum, where
    // grouping must span all 20 digits.
    for (auto c :
         {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{1234567, "1,234,567"}, Case{100000, "100,000"},
          Case{std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"}})
        EXPECT_EQ(format_number(c.n), c.want) << c.n;
}

TEST(FormatBalance, Table) {
    struct Case {
        const char* text;
        bool short_form;
        const char* want;
    };
    // Text that parses fully as a number is reformatted with at least two and at most six
    // decimals: 0.123456789 rounds to 0.123457 and 0.0000001 shows as 0.00. Text that does not
    // parse comes back unchanged, such as a leading or trailing space, hex or "+-1". NaN and the
    // infinities get fixed spellings, 1e400 overflows to inf, and every short-form row shows two
    // decimals.
    const Case cases[] = {
        {"1.5", false, "1.50"},
        {"0.123456789", false, "0.123457"},
        {"2", true, "2.00"},
        {"0.1234", false, "0.1234"},
        {"1e3", false, "1000.00"},
        {"-0.5", true, "-0.50"},
        {"nan", false, "NaN"},
        {"NaN", true, "NaN"},
        {"abc", false, "abc"},
        {" 5", false, " 5"},
        {"5 ", false, "5 "},
        {"", false, ""},
        {"inf", false, "inf"},
        {"-Infinity", true, "-inf"},
        {"+2.5", false, "2.50"},
        {"0x10", false, "0x10"},
        {"+-1", false, "+-1"},
        {".5", true, "0.50"},
        {"0.129", true, "0.13"},
        {"0.1", false, "0.10"},
        {"10.000001", false, "10.000001"},
        {"0.0000001", false, "0.00"},
        {"1e400", false, "inf"},
        {"1.", false, "1.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_balance(c.text, c.short_form), c.want) << c.text;
}

TEST(FormatTimestamp, CivilDates) {
    // Seconds are floored to the minute, so 59 still shows 00:00. 951782400 lands on a leap day,
    // and 253402300800 needs a five-digit year.
    EXPECT_EQ(format_timestamp(0), "1970-01-01 00:00 UTC");
    EXPECT_EQ(format_timestamp(59), "1970-01-01 00:00 UTC");
    EXPECT_EQ(format_timestamp(951782400), "2000-02-29 00:00 UTC");
    EXPECT_EQ(format_timestamp(1700000000), "2023-11-14 22:13 UTC");
    EXPECT_EQ(format_timestamp(4102444799), "2099-12-31 23:59 UTC");
    EXPECT_EQ(format_timestamp(253402300800), "10000-01-01 00:00 UTC");
}

TEST(TruncateAddress, CutsAtBytesAndBoundaries) {
    // At 14 characters or fewer the text passes through whole. Longer text keeps its first 8 and
    // last 4 characters around "...", as the 15- and 42-character cases show.
    EXPECT_EQ(truncate_address("abcdefghijklmn"), "abcdefghijklmn");
    EXPECT_EQ(truncate_address("abcdefghijklmno"), "abcdefgh...lmno");
    std::string addr = "0x52908400098527886E0F7030069857D2E4169EE7";
    ASSERT_EQ(addr.size(), 42u);
    EXPECT_EQ(truncate_address(addr), "0x529084...9EE7");
    // A multi-byte character across either cut moves the cut to a boundary.
    std::string s = "abcdefg\xC3\xA9xyzw\xC3\xA9uvw";
    std::string t = truncate_address(s);
    EXPECT_EQ(t, "abcdefg...uvw");
}

TEST(FormatDollars, TrailingZerosRemoved) {
    struct Case {
        double v;
        const char* want;
    };
    // A tiny negative value rounds to "-0" and keeps its sign.
    for (auto c : {Case{1.5, "1.5"}, Case{2, "2"}, Case{0.000000001, "0"}, Case{12.345678912, "12.34567891"},
                   Case{0, "0"}, Case{-0.000000001, "-0"}, Case{100, "100"}, Case{0.1, "0.1"}})
        EXPECT_EQ(format_dollars(c.v), c.want) << c.v;
}
