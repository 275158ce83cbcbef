/*
 * Tests KrelError: its display text for each code, the caller location that err and ok_or_err
 * record, and how extend_err puts context in front of a failing Result with " || " while keeping
 * the innermost location. Platform error codes converted through extend_err carry their system
 * message but no location, with the General code.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "quorral_utils/core/error.hpp"

using namespace quorral_utils::error;

TEST(KrelErrorTest, DisplayTexts) {
    EXPECT_EQ(KrelError::from_message("boom").display(), "|| CODE: General || Message: `boom` ||");
    KrelError none;
    EXPECT_EQ(none.display(), "|| CODE: General || Message: `<no message>` ||");
    KrelError crit = KrelError::from_message("x", KrelErrorCode::Critical);
    EXPECT_EQ(crit.display(), "|| CODE: Critical || Message: `x` ||");
    EXPECT_EQ(to_string(KrelErrorCode::ShouldRetry), "ShouldRetry");
    // The numeric value of ShouldRetry is fixed at 2.
    EXPECT_EQ(static_cast<int>(KrelErrorCode::ShouldRetry), 2);
}

TEST(KrelErrorTest, ErrRecordsCallerLocation) {
    // Taken one line early so it equals the line err records for its caller.
    int line = __LINE__ + 1;  // the call on the next line
    KrelError e = err("located");
    EXPECT_EQ(e.line, static_cast<std::uint32_t>(line));
    ASSERT_TRUE(e.file.has_value());
    EXPECT_NE(e.file->find("error_test.cpp"), std::string::npos);
    EXPECT_TRUE(e.column.has_value());
    EXPECT_NE(e.debug().find("line: Some(" + std::to_string(line) + ")"), std::string::npos);
}

TEST(KrelErrorTest, OkOrErr) {
    EXPECT_EQ(*ok_or_err(std::optional<int>(4), "absent"), 4);
    int line = __LINE__ + 1;  // the call on the next line
    auto r = ok_or_err(std::optional<int>(), "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, "absent");
    EXPECT_EQ(r.error().line, static_cast<std::uint32_t>(line));
}

TEST(KrelErrorTest, ExtendErrChainsAndKeepsLocation) {
    Result<int> ok = 3;
    EXPECT_EQ(*extend_err(ok, "ctx"), 3);

    Result<int> bad = fail(err("inner"));
    auto once = extend_err(bad, "middle");
    auto twice = extend_err(once, "outer");
    EXPECT_EQ(*twice.error().message, "outer || middle || inner");
    // The location stays that of the first err call, not of either extend_err wrapper.
    EXPECT_EQ(twice.error().line, bad.error().line);

    Result<int> no_msg = fail(KrelError{});
    // With no message the context stands alone; an empty message still gets the separator ("ctx ||
    // "), and so does empty context (" || inner").
    EXPECT_EQ(*extend_err(no_msg, "ctx").error().message, "ctx");
    Result<int> empty_msg = fail(KrelError::from_message(""));
    EXPECT_EQ(*extend_err(empty_msg, "ctx").error().message, "ctx || ");
    EXPECT_EQ(*extend_err(bad, "").error().message, " || inner");
}

TEST(KrelErrorTest, ConvertsPlatformErrors) {
    std::expected<void, std::error_code> io =
        std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    auto r = extend_err(io, "ctx");
    EXPECT_EQ(*r.error().message, "ctx || " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    // A converted std::error_code has no source location to carry.
    EXPECT_FALSE(r.error().line.has_value());
    EXPECT_FALSE(r.error().file.has_value());
    EXPECT_EQ(r.error().code, KrelErrorCode::General);
}
