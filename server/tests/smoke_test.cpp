#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

// The program starts and exits cleanly.
TEST(ProgramTest, StartsAndExits) {
    std::string cmd = std::string("\"") + SERVER_BINARY + "\" --version >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc));
}
