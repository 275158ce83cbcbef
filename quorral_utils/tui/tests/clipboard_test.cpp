/*
 * Tests clipboard copy by placing shell scripts named after clipboard tools in a private bin
 * directory that becomes the whole PATH, so copy can only find these scripts. By default each
 * script writes its arguments and its standard input to the files named by CLIP_ARGS and CLIP_OUT.
 * The tests read those files back to see which tool ran, with which arguments and data. ScopedEnv
 * saves each variable on its first change and restores all of them when the fixture is destroyed.
 * SetUp clears WAYLAND_DISPLAY and DISPLAY so each test sets up its own display.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "quorral_utils/tui/clipboard.hpp"

namespace fs = std::filesystem;
using quorral_utils::clipboard::copy;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first change saves the old value, so later changes in the same test keep the
        // value that is restored at the end.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep directories apart across runs and tests; a leftover
        // from an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("clipboard-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        env_.set("PATH", (dir_ / "bin").string());
        env_.set("CLIP_OUT", (dir_ / "out").string());
        env_.set("CLIP_ARGS", (dir_ / "args").string());
        env_.set("WAYLAND_DISPLAY", std::nullopt);
        env_.set("DISPLAY", std::nullopt);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A stand-in for a clipboard tool: records its arguments and what it read.
    void fake_tool(
        const std::string& name,
        const std::string& body = "printf '%s\\n' \"$@\" > \"$CLIP_ARGS\"\nexec /bin/cat > \"$CLIP_OUT\"\n") {
        auto p = dir_ / "bin" / name;
        // The script needs execute permission to be found on PATH and run as a program.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        ::chmod(p.c_str(), 0755);
    }

    fs::path dir_;
    ScopedEnv env_;
};

}  // namespace

TEST_F(ClipboardTest, X11TextGoesThroughStandardInputOnly) {
    fake_tool("xclip");
    env_.set("DISPLAY", ":42");
    // Shell syntax and option-like text must arrive as data, never as arguments.
    std::string text = "-o $(touch " + (dir_ / "pwned").string() + ") `id` 'q\"\n\xC3\xA9 last line";
    // Input larger than a pipe buffer checks that the whole text arrives even when the writer has
    // to wait for the reader.
    text += std::string(200000, 'x');  // larger than a pipe buffer
    ASSERT_TRUE(copy(text).has_value());
    EXPECT_EQ(slurp(dir_ / "out"), text);
    // The arguments are fixed, and nothing from the text appears among them.
    EXPECT_EQ(slurp(dir_ / "args"), "-selection\nclipboard\n-in\n");
    // This file would exist only if the text had been run by a shell.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(ClipboardTest, WaylandUsesWlCopy) {
    fake_tool("wl-copy");
    // An xclip that only leaves a marker file; its absence below shows that wl-copy is chosen when
    // both display variables are set.
    fake_tool("xclip", "touch \"$CLIP_OUT.xclip\"\n");
    env_.set("WAYLAND_DISPLAY", "wayland-0");
    env_.set("DISPLAY", ":0");
    ASSERT_TRUE(copy("0xabc").has_value());
    EXPECT_EQ(slurp(dir_ / "out"), "0xabc");
    EXPECT_EQ(slurp(dir_ / "args"), "--type\ntext/plain;charset=utf-8\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.xclip"));
}

TEST_F(ClipboardTest, FallsBackToXsel) {
    // Only xsel is on PATH, so copy has to fall back to it.
    fake_tool("xsel");
    env_.set("DISPLAY", ":1");
    ASSERT_TRUE(copy("key").has_value());
    EXPECT_EQ(slurp(dir_ / "out"), "key");
    EXPECT_EQ(slurp(dir_ / "args"), "--clipboard\n--input\n");
}

TEST_F(ClipboardTest, ToolFailureCarriesItsText) {
    // The tool's standard error becomes the message; the second script writes nothing to it, so
    // the message names the tool and its exit status instead.
    fake_tool("xclip", "/bin/cat > /dev/null\necho \"Error: Can't open display: $DISPLAY\" >&2\nexit 1\n");
    env_.set("DISPLAY", ":9");
    auto r = copy("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Error: Can't open display: :9");

    fake_tool("xclip", "exit 3\n");
    r = copy("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "xclip exited with status 3");
}

TEST_F(ClipboardTest, NoDisplayStartsNothing) {
    // Both tools exist, but with neither display variable set, neither must run.
    fake_tool("xclip", "touch \"$CLIP_OUT\"\n");
    fake_tool("wl-copy", "touch \"$CLIP_OUT\"\n");
    auto r = copy("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message->find("no display server"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    // wl-copy remains, but WAYLAND_DISPLAY is unset and xclip is gone, so copy finds no usable
    // tool for DISPLAY.
    fs::remove(dir_ / "bin" / "xclip");
    env_.set("DISPLAY", ":0");
    r = copy("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message->find("no clipboard tool"), std::string::npos);
}
