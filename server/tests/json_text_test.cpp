#include "state/json_text.hpp"

#include <gtest/gtest.h>

using vantelle_server::state::json_text::append_string;
using vantelle_server::state::json_text::InvalidUtf8;

// Every special byte at every offset around the eight-byte steps gives the
// same text as nlohmann's writer; invalid UTF-8 anywhere is refused like there.
TEST(JsonTextTest, StringsMatchNlohmannAtEveryOffset) {
    const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "é", "€", "𝄞", " "};
    const std::string invalid[] = {"\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (std::size_t pos = 0; pos <= 20; ++pos) {
        for (const auto& sp : specials) {
            std::string s = std::string(pos, 'a') + sp + std::string(20 - pos, 'b');
            std::string out;
            append_string(out, s);
            EXPECT_EQ(out, nlohmann::json(s).dump()) << pos;
        }
        for (const auto& bad : invalid) {
            std::string s = std::string(pos, 'a') + bad + std::string(20 - pos, 'b');
            std::string out;
            EXPECT_THROW(append_string(out, s), InvalidUtf8) << pos;
            EXPECT_ANY_THROW((void)nlohmann::json(s).dump());
        }
    }
}
