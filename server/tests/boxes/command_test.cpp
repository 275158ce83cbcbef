/*
 * Tests the command-running and plain file handlers of the box agent. `run_command_handler` takes
 * a JSON request and returns a reply whose `meta` is a JSON string with code, stdout and stderr.
 * `run_local_command` runs a shell command with a timeout in seconds and a given PATH, and returns
 * either the captured output or an error string. The tests cover exit codes, the 102400-byte
 * output cap and draining, timeouts that kill a whole process group, the timeout argument's
 * defaults, and file read, write and directory listing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "boxes/command.hpp"
#include "test_support.hpp"

namespace ba = vantelle_server::box_agent;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::TempHome;

namespace {

// Falls back to a fixed PATH when the test process has none, so the child shell can still find
// echo, head and tr.
std::string path_env() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

TEST(BoxCommand, OutputsAndExitCodes) {
    // With no "command" key the handler still answers with code 0 and empty streams; the keys come
    // out sorted because nlohmann's default object orders them.
    auto r = ba::run_command_handler(json::object(), path_env());
    EXPECT_EQ(r.meta, R"({"code":0,"stderr":"","stdout":""})");
    r = ba::run_command_handler({{"command", "echo out; echo err >&2; exit 3"}}, path_env());
    EXPECT_EQ(json::parse(r.meta), json({{"code", 3}, {"stdout", "out\n"}, {"stderr", "err\n"}}));
    // A child killed by a signal has no exit status, and the handler reports code -1 for it.
    r = ba::run_command_handler({{"command", "kill -9 $$"}}, path_env());
    EXPECT_EQ(json::parse(r.meta)["code"], -1);
    // The byte 0xFF is not valid UTF-8, so it comes back as the replacement character U+FFFD (EF
    // BF BD) between 'a' and 'b'.
    r = ba::run_command_handler({{"command", "printf 'a\\377b'"}}, path_env());
    EXPECT_EQ(json::parse(r.meta)["stdout"],
              "a\xEF\xBF\xBD"
              "b");
    // The child sees the PATH it was given, and stdin is empty.
    auto out = ba::run_local_command("echo \"$PATH\"; cat", 5, "/bin:/usr/bin:/custom");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stdout_text, "/bin:/usr/bin:/custom\n");
}

TEST(BoxCommand, OutputCapAndDrain) {
    // Exactly 102400 bytes is the cap itself, so the output comes back whole with no marker.
    auto exact = ba::run_local_command("head -c 102400 /dev/zero | tr '\\0' x", 10, path_env());
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->stdout_text, std::string(102400, 'x'));
    // One byte over the cap keeps the first 102400 bytes and appends the 22-character marker: a
    // newline plus "...[output truncated]".
    auto over = ba::run_local_command("head -c 102401 /dev/zero | tr '\\0' x", 10, path_env());
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->stdout_text, std::string(102400, 'x') + "\n...[output truncated]");
    // A flood far past the cap on both pipes finishes: the rest is drained.
    auto flood = ba::run_local_command("head -c 20000000 /dev/zero; head -c 20000000 /dev/zero >&2; echo done >&2", 20,
                                       path_env());
    ASSERT_TRUE(flood.has_value());
    // 102400 kept bytes plus the 22-byte marker; an exit code of 0 shows the child was not killed
    // after blocking on a full pipe.
    EXPECT_EQ(flood->stdout_text.size(), 102400 + 22);
    EXPECT_EQ(flood->code, 0);
    // A cut inside a multi-byte character keeps the text valid and within the cap.
    auto wide = ba::run_local_command(
        "printf 'xy'; i=0; while [ $i -lt 40000 ]; do printf '\\342\\202\\254'; "
        "i=$((i+1)); done",
        10, path_env());
    ASSERT_TRUE(wide.has_value());
    // Strips the 22-byte truncation marker so only the kept command output is checked.
    auto text = wide->stdout_text.substr(0, wide->stdout_text.size() - 22);
    EXPECT_LE(text.size(), 102400u);
    // After "xy", every character is 3 bytes, so a count that is whole characters leaves (size -
    // 2) divisible by 3.
    EXPECT_EQ((text.size() - 2) % 3, 0u);
    // The largest 2 + 3k that fits in 102400 is k = 34132, giving 102398 bytes, which is below the
    // cap.
    EXPECT_LT(text.size(), 102400u);  // stepped back over the cut character
}

TEST(BoxCommand, TimeoutKillsTheWholeGroup) {
    TempHome home;
    auto marker = home.path() + "/still-running";
    auto start = std::chrono::steady_clock::now();
    // A background child holds the pipes open; both it and `yes` must die.
    auto r = ba::run_local_command("(sleep 2; touch " + marker + ") & yes > /dev/null", 1, path_env());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "command timed out after 1s");
    // The run must return soon after the 1-second timeout rather than waiting for the background
    // sleep.
    EXPECT_LT(took, std::chrono::seconds(3));
    // Waits past the 2-second point at which the background subshell would have touched the
    // marker, so its absence proves that subshell was killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(stdfs::exists(marker));
    // A timeout of 0 is raised to 1 second, and the handler puts the error under "error" with a
    // "spawn: " prefix.
    auto reply = ba::run_command_handler({{"command", "sleep 5"}, {"timeout", 0}}, path_env());
    EXPECT_EQ(json::parse(reply.meta)["error"], "spawn: command timed out after 1s");
}

TEST(BoxCommand, TimeoutArgument) {
    // A missing timeout defaults to 30. Zero is raised to 1. Negative numbers, fractional numbers
    // and strings all fall back to 30.
    EXPECT_EQ(ba::command_timeout_arg(json::object()), 30u);
    EXPECT_EQ(ba::command_timeout_arg({{"timeout", 0}}), 1u);
    EXPECT_EQ(ba::command_timeout_arg({{"timeout", 7}}), 7u);
    EXPECT_EQ(ba::command_timeout_arg({{"timeout", -1}}), 30u);
    EXPECT_EQ(ba::command_timeout_arg({{"timeout", 1.5}}), 30u);
    EXPECT_EQ(ba::command_timeout_arg({{"timeout", "5"}}), 30u);
}

TEST(BoxCommand, PlainFileOperations) {
    TempHome home;
    auto h = home.path();
    // Writing creates the missing parent directories a/b, and the bytes, including a NUL, are
    // stored unchanged.
    auto w = ba::write_file_handler({{"path", h + "/a/b/f.bin"}}, std::string("\0\1\2", 3));
    EXPECT_EQ(w.meta, R"({"ok":true,"size":3})");
    auto r = ba::read_file_handler({{"path", h + "/a/b/f.bin"}});
    EXPECT_EQ(r.meta, R"({"ok":true,"size":3})");
    EXPECT_EQ(r.body, std::string("\0\1\2", 3));
    EXPECT_EQ(ba::write_file_handler({{"path", h + "/a/b/f.bin"}}, "").meta, R"({"ok":true,"size":0})");
    // With no path the message has an empty path between "read " and ": ".
    EXPECT_TRUE(
        json::parse(ba::read_file_handler(json::object()).meta)["error"].get<std::string>().starts_with("read : "));
    // The link points back at its own parent; listing must not follow it as a directory.
    stdfs::create_symlink(h + "/a", h + "/a/link");
    auto l = ba::list_dir_handler({{"path", h + "/a"}});
    EXPECT_EQ(l.meta, R"({"count":2,"ok":true})");
    auto entries = json::parse(l.body);
    std::map<std::string, bool> dirs;
    for (auto& e : entries) dirs[e["name"].get<std::string>()] = e["is_dir"].get<bool>();
    // Only direct children of a are listed, f.bin is inside b, and the link is reported as not a
    // directory.
    EXPECT_EQ(dirs, (std::map<std::string, bool>{{"b", true}, {"link", false}}));
    EXPECT_TRUE(
        json::parse(ba::list_dir_handler({{"path", h + "/a/b/f.bin"}}).meta)["error"].get<std::string>().starts_with(
            "list_dir " + h + "/a/b/f.bin: "));
    // Writing below a regular file fails while creating parent directories, so the error starts
    // with "mkdir: ".
    EXPECT_TRUE(json::parse(ba::write_file_handler({{"path", h + "/a/b/f.bin/x"}}, "x").meta)["error"]
                    .get<std::string>()
                    .starts_with("mkdir: "));
}

}  // namespace
