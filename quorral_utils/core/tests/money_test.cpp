/*
 * Tests amount formatting against a table of integer units and their minimal decimal text. Also
 * checks that Dollar's wire form is that same text and that Dollars order by amount.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorral_utils/core/money.hpp"

using quorral_utils::money::Dollar;
using quorral_utils::money::format_dollar_value;

TEST(MoneyTest, FormatDollarValueTable) {
    struct Case {
        std::int64_t amount;
        const char* text;
    } cases[] = {
        {150000000, "1.5"},
        {100000000, "1"},
        {1000000000, "10"},
        {123456789, "1.23456789"},
        {10, "0.0000001"},
        {1, "0.00000001"},
        {0, "0"},
        {-1, "-0.00000001"},
        {-250000000, "-2.5"},
        {-100000000, "-1"},
        {4500000000000000, "45000000"},
        // Past 2^52 units the value goes through double precision.
        {std::numeric_limits<std::int64_t>::max(), "92233720368.54776001"},
    };
    // The table implies 100000000 units per dollar, e.g. 150000000 units print "1.5" and 1 unit
    // prints "0.00000001".
    for (const auto& c : cases) EXPECT_EQ(format_dollar_value(c.amount), c.text) << c.amount;
}

TEST(MoneyTest, WireFormIsTheFormattedValue) {
    EXPECT_EQ(Dollar{250000000}.to_wire(), "2.5");
    EXPECT_EQ(Dollar{0}.to_wire(), "0");
    EXPECT_LT(Dollar{1}, Dollar{2});
}
