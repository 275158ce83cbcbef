/*
 * Tests the logging set-up: which filter strings parse, and one process-wide file sink. Its
 * filter, format, append behaviour and second initialisation are checked in a single test because
 * the sink outlives each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace fs = quorral_utils::fs;
namespace qlog = quorral_utils::log;

TEST(LogTest, FilterTexts) {
    EXPECT_TRUE(qlog::filter_parses("debug"));
    EXPECT_TRUE(qlog::filter_parses("info,vantelle_server::wallet=debug"));
    EXPECT_FALSE(qlog::filter_parses("loud"));
    EXPECT_FALSE(qlog::filter_parses("=debug"));
    // An empty filter is refused, as are an unknown level and a target without a name.
    EXPECT_FALSE(qlog::filter_parses(""));
}

// The sink is process-wide, so the whole life of the log set-up is one test.
TEST(LogTest, FileSinkFilterAndSecondInit) {
    test_support::TempDir d;
    // SPDLOG_LEVEL holds an unparsable filter, yet the test expects init to succeed with debug
    // lines hidden and info lines written.
    test_support::ScopedEnv level("SPDLOG_LEVEL", "not a level");
    const std::string first = d.file("logs/deep/server.log");
    // An existing log is appended to, never truncated.
    ASSERT_TRUE(fs::write_string_to_file(first, "earlier line\n"));
    auto r = qlog::init_to_file(first);
    // Unset once init has read it.
    level.set(std::nullopt);
    ASSERT_TRUE(r) << r.error();

    QU_LOG_DEBUG("vantelle_server::state", "hidden {}", 1);
    QU_LOG_INFO("vantelle_server::state", "saved {} transactions", 3);
    QU_LOG_WARN("quorral_utils::rpc", "receipt poll error");

    const std::string second = d.file("other/tui.log");
    // A second init creates the new file, yet the test expects every later line in the first file
    // and none in the second.
    ASSERT_TRUE(qlog::init_to_file(second));
    EXPECT_TRUE(fs::file_exists(second));
    QU_LOG_INFO("vantelle::app", "after second init");

    auto text = *fs::read_file_to_string(first);
    EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("info vantelle_server::state: saved 3 transactions\n"), std::string::npos) << text;
    EXPECT_NE(text.find("warning quorral_utils::rpc: receipt poll error\n"), std::string::npos) << text;
    EXPECT_NE(text.find("info vantelle::app: after second init\n"), std::string::npos) << text;
    // No escape byte: the file sink writes no colour codes.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(*fs::read_file_to_string(second), "");
}

TEST(LogTest, UnwritableLogPathFails) {
    test_support::TempDir d;
    ASSERT_TRUE(fs::write_string_to_file(d.file("file"), "x"));
    auto r = qlog::init_to_file(d.file("file/sub/x.log"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::string(r.error().message_or_placeholder()).starts_with("could not create log directory: "))
        << r.error();
}
