// Helpers for widget tests: compare a buffer with an expected frame written as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorral_utils/tui/buffer.hpp"

namespace widgets_test {

inline std::string show(const std::vector<std::string>& rows) {
    std::string s = "\n";
    for (const auto& r : rows) s += "\"" + r + "\"\n";
    return s;
}

// Every row of the buffer's symbols must equal the fixture.
inline ::testing::AssertionResult frame_is(const quorral_utils::tui::Buffer& buf,
                                           const std::vector<std::string>& want) {
    auto got = buf.to_lines();
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame differs\nwant:" << show(want) << "got:" << show(got);
}

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace widgets_test
