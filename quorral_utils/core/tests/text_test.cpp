// UTF-8 checks against the classic malformed-sequence cases (overlong forms,
// surrogates, truncation, bytes that never start a sequence).
#include <gtest/gtest.h>

#include <string>

#include "quorral_utils/core/text.hpp"

namespace text = quorral_utils::text;

TEST(Utf8, ValidityAndLossyReplacement) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA9", true, "\xC3\xA9"},                  // é
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
        {"\xC0\xAF", false, R + R},                      // overlong "/"
        {"\xE0\x80\xAF", false, R + R + R},              // overlong, three bytes
        {"\xED\xA0\x80", false, R + R + R},              // a lone surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
        {"a\xE2\x82", false, "a" + R + R},               // cut short
        {"\xFE", false, R},                              // never a lead byte
        {"\x80x", false, R + "x"},                       // a stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(text::is_valid_utf8(c.in), c.valid);
        EXPECT_EQ(text::to_lossy(c.in), c.lossy);
    }
}

TEST(Utf8, ValidityHoldsAtEveryPlaceInLongAsciiText) {
    // The check skips ASCII eight bytes at a time: a bad or good sequence must be
    // judged the same wherever it falls against those words.
    const std::pair<std::string, bool> pieces[] = {
        {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},
        {"\xED\xA0\x80", false}, {"\xE2\x82", false},        {"\x80", false},
    };
    for (const auto& [piece, valid] : pieces)
        for (std::size_t before = 0; before < 17; ++before)
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(text::is_valid_utf8(s), valid) << testing::PrintToString(s);
            }
}
