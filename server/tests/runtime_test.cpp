/*
 * Checks that the runtime directory resolves to ".vantelle" under the temporary HOME. Path lookups
 * alone create nothing. verify_runtime creates the "agents", "bin" and "themes" directories, can
 * run again without change, and stops at the first directory it cannot create.
 */
#include "state/runtime.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace vantelle_server;
using test_support::TempHome;
using test_support::write_all;

TEST(RuntimeDirTest, PathAndCreation) {
    TempHome home;
    EXPECT_EQ(*state::get_runtime_path(), home.path() + "/.vantelle");
    EXPECT_EQ(runtime_dir(), home.path() + "/.vantelle");
    EXPECT_FALSE(std::filesystem::exists(home.runtime()));
    ASSERT_TRUE(state::verify_runtime());
    std::vector<std::string> entries;
    for (auto& e : std::filesystem::directory_iterator(home.runtime())) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"agents", "bin", "themes"}));
    ASSERT_TRUE(state::verify_runtime());  // again: nothing changes
}

TEST(RuntimeDirTest, FileInTheWayStopsBeforeLaterDirectories) {
    TempHome home;
    // A regular file where "themes" should be makes its creation fail. "bin" already exists and
    // "agents" is never reached, so "bin" is made before "themes" and "themes" before "agents".
    write_all(home.runtime() + "/themes", "a file");
    auto r = state::verify_runtime();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message->find("could not create directory `" + home.runtime() + "/themes`"), std::string::npos)
        << *r.error().message;
    EXPECT_TRUE(std::filesystem::exists(home.runtime() + "/bin"));
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/agents"));
}
