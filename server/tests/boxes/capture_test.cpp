// Screen capture of a local box: the time limits of the programs it runs, with
// stand-in ffmpeg programs that never finish.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_fixture.hpp"
#include "boxes/agent_reply.hpp"
#include "boxes/spawn.hpp"

namespace {

using namespace agent_test;
namespace bx = vantelle_server::boxes;
namespace fs = std::filesystem;

std::string system_path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

// Ended and reaped, or at least a zombie that no longer runs.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually_gone(pid_t pid) {
    return eventually([pid] { return gone(pid); }, 3s);
}

std::vector<pid_t> pids_in(const std::string& file) {
    std::vector<pid_t> out;
    std::ifstream in(file);
    for (long p; in >> p;) out.push_back(pid_t(p));
    return out;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(BoxPrograms, TimeLimitKillsTheWholeGroupAndKeepsFastRunsIntact) {
    test_support::TempDir dir;
    auto pids = dir.path() + "/pids";
    struct Case {
        const char* name;
        std::string script;
        bool capture;
        std::chrono::milliseconds limit;
        bool timed_out;
        int exit_code;
        std::string output;
    };
    std::vector<Case> cases{
        // Hangs with a child of its own: both go at the limit.
        {"hang", "echo $$ >> " + pids + "; sleep 30 & echo $! >> " + pids + "; wait", false, 300ms, true, -1, ""},
        // Exits at once but a background child keeps the captured output open.
        {"held output", "printf early; sleep 30 & echo $! >> " + pids, true, 300ms, true, -1, "early"},
        {"fast, bounded", "printf ok; exit 3", true, 5s, false, 3, "ok"},
        {"fast, unbounded", "printf ok; exit 3", true, 0ms, false, 3, "ok"},
        {"killed by a signal", "kill -TERM $$", false, 5s, false, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pids);
        auto t0 = std::chrono::steady_clock::now();
        auto r = bx::run_program("sh", {"-c", c.script}, system_path(), c.capture, c.limit);
        ASSERT_TRUE(r) << r.error();
        EXPECT_LT(since(t0), 5s);
        EXPECT_EQ(r->timed_out, c.timed_out);
        EXPECT_EQ(r->exit_code, c.exit_code);
        EXPECT_EQ(r->output, c.output);
        for (auto pid : pids_in(pids)) EXPECT_TRUE(eventually_gone(pid)) << pid;
    }
    auto missing = bx::run_program("no-such-program-here", {}, system_path(), false, 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ba::os_error_text(ENOENT));
}

// An agent whose ffmpeg never finishes: the screenshot grab waits with a child
// of its own, the recorder ignores the interrupt. Both note their process ids.
class StuckCapture : public AgentLink {
protected:
    void SetUp() override {
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":93", 1);  // never opened: the stand-in ignores it
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        auto script = bin.path() + "/ffmpeg";
        test_support::write_all(script,
                                "#!/bin/sh\n"
                                "echo $$ >> " +
                                    pids() +
                                    "\n"
                                    "trap '' INT\n"
                                    "case \" $* \" in *' -frames:v '*)\n"
                                    "  sleep 600 & echo $! >> " +
                                    pids() +
                                    "; wait ;;\n"
                                    "esac\n"
                                    "exec sleep 600\n");
        ::chmod(script.c_str(), 0755);
        connect("b1", [&](ba::AgentOptions& o) {
            o.path_value = bin.path() + ":" + test_path();
            o.capture.screenshot = 300ms;
            o.capture.stop_wait = 300ms;
        });
    }
    std::string pids() const { return bin.path() + "/pids"; }
    bool tmp_empty() const { return fs::is_empty(tmp.path()); }

    test_support::TempDir bin, tmp;
};

TEST_F(StuckCapture, ScreenshotEndsAtItsLimitWithTheGroupKilled) {
    auto t0 = std::chrono::steady_clock::now();
    send({frame(2, 1, R"({"op":"screenshot"})")});
    EXPECT_EQ(reply(1), (std::vector<std::string>{
                            hex(frame(2, 1, R"({"error":"ffmpeg screenshot timed out after 300ms","ok":false})")),
                            hex(frame(3, 1))}));
    EXPECT_LT(since(t0), 5s);
    auto p = pids_in(pids());
    ASSERT_EQ(p.size(), 2u);  // the stand-in and its child
    for (auto pid : p) EXPECT_TRUE(eventually_gone(pid)) << pid;
    EXPECT_TRUE(tmp_empty());  // no screenshot directory left behind
    // The link still serves requests afterwards.
    send({frame(2, 2, R"({"op":"health"})")});
    EXPECT_EQ(reply(2)[0], hex(frame(2, 2, R"({"display_ready":true,"ok":true,"ssh_ready":false})")));
}

TEST_F(StuckCapture, StopEndsARecorderDeafToTheInterrupt) {
    send({frame(2, 1, R"({"op":"record_start","duration":60})")});
    EXPECT_EQ(reply(1)[0], hex(frame(2, 1, R"({"ok":true})")));
    ASSERT_TRUE(eventually([&] { return pids_in(pids()).size() == 1; }));
    auto recorder = pids_in(pids())[0];
    std::this_thread::sleep_for(100ms);  // the trap is set
    auto t0 = std::chrono::steady_clock::now();
    send({frame(2, 2, R"({"op":"record_stop"})")});
    auto stop = reply_parts(2);
    EXPECT_LT(since(t0), 5s);
    // The stand-in wrote no video.
    EXPECT_EQ(stop.meta, json({{"error", "read recording: " + ba::os_error_text(ENOENT)}, {"ok", false}}));
    EXPECT_TRUE(eventually_gone(recorder));
    EXPECT_TRUE(tmp_empty());
    send({frame(2, 3, R"({"op":"record_stop"})")});
    EXPECT_EQ(reply_parts(3).meta, json({{"error", "no active recording"}, {"ok", false}}));
}

}  // namespace
