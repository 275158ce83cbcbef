// Screen capture of a local box: the time limits of the programs it runs, with
// stand-in ffmpeg programs that never finish, and the real thing under Xvfb
// with Debian's ffmpeg.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "agent_fixture.hpp"
#include "boxes/agent_reply.hpp"
#include "boxes/spawn.hpp"

extern char** environ;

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

// An X server of its own on a display number it picked itself, so parallel
// test runs never clash.
class Xvfb {
public:
    Xvfb(int width, int height) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        int target = fds[1] == 9 ? 10 : 9;  // a descriptor that survives the exec
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], target);
        std::vector<std::string> args{
            "Xvfb",      "-displayfd", std::to_string(target),
            "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
            "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        auto end = std::chrono::steady_clock::now() + 10s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            auto n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, std::size_t(n));
        }
        ::close(fds[0]);
        if (auto nl = number.find('\n'); nl != std::string::npos) display_ = ":" + number.substr(0, nl);
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Width and height of a PNG from its IHDR chunk.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& png) {
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

std::string capture_output(const std::string& program, const std::vector<std::string>& args) {
    auto r = bx::run_program(program, args, system_path(), true, 10s);
    return r && r->exit_code == 0 ? r->output : std::string();
}

// Real captures of an Xvfb screen with Debian's ffmpeg, through the agent link.
class X11Capture : public AgentLink {
protected:
    static constexpr int WIDTH = 1000, HEIGHT = 600;  // neither driver default, so a match means something

    void SetUp() override {
        for (const char* tool : {"Xvfb", "ffmpeg", "ffprobe", "xdpyinfo"})
            if (bx::find_program(tool, system_path()).empty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        x = std::make_unique<Xvfb>(WIDTH, HEIGHT);
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("STANDIN_SCREEN_FROM_X", "1", 1);
        // Room for a loaded machine; the display that never answers waits this long.
        connect("x1", [](ba::AgentOptions& o) { o.capture.screenshot = 3s; });
    }

    test_support::TempDir tmp, out;
    std::unique_ptr<Xvfb> x;
};

TEST_F(X11Capture, ScreenshotIsAPngOfTheWholeScreenTheSizeTheDisplayReports) {
    auto info = capture_output("xdpyinfo", {"-display", x->display()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(dimensions:\s+(\d+)x(\d+) pixels)"))) << info;
    EXPECT_EQ(std::stoi(m[1]), WIDTH);
    EXPECT_EQ(std::stoi(m[2]), HEIGHT);

    // The driver reads the size from the display; the agent passes it on.
    send({frame(2, 1, R"({"op":"screen_size"})")});
    EXPECT_EQ(reply_parts(1).meta, json({{"height", HEIGHT}, {"ok", true}, {"width", WIDTH}}));

    send({frame(2, 2, R"({"op":"screenshot"})")});
    auto shot = reply_parts(2);
    ASSERT_EQ(shot.meta["ok"], true) << shot.meta.dump();
    EXPECT_EQ(shot.meta["mime"], "image/png");
    EXPECT_EQ(shot.meta["size"], shot.body.size());
    auto size = png_size(shot.body);
    ASSERT_TRUE(size) << "not a PNG";
    EXPECT_EQ(*size, std::pair(std::uint32_t(WIDTH), std::uint32_t(HEIGHT)));
    // An independent decoder reads it whole.
    auto file = out.path() + "/shot.png";
    test_support::write_all(file, shot.body);
    auto probe = capture_output(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "json", file});
    auto streams = json::parse(probe, nullptr, false);
    ASSERT_TRUE(streams.is_object()) << probe;
    EXPECT_EQ(streams["streams"][0]["codec_name"], "png");
    EXPECT_EQ(streams["streams"][0]["width"], WIDTH);
    EXPECT_TRUE(fs::is_empty(tmp.path()));  // the screenshot directory is gone
}

TEST_F(X11Capture, RecordingOfASecondIsAPlayableH264Video) {
    send({frame(2, 1, R"({"op":"record_start","duration":20})")});
    EXPECT_EQ(reply_parts(1).meta, json({{"ok", true}}));
    std::this_thread::sleep_for(1200ms);
    auto t0 = std::chrono::steady_clock::now();
    send({frame(2, 2, R"({"op":"record_stop"})")});
    auto video = reply_parts(2);
    EXPECT_LT(since(t0), 5s);  // ffmpeg ends on the interrupt, long before its duration
    ASSERT_EQ(video.meta["ok"], true) << video.meta.dump();
    EXPECT_EQ(video.meta["mime"], "video/mp4");
    EXPECT_EQ(video.meta["size"], video.body.size());
    auto file = out.path() + "/rec.mp4";
    test_support::write_all(file, video.body);
    auto probe =
        capture_output("ffprobe", {"-v", "error", "-show_entries",
                                   "stream=codec_name,width,height,pix_fmt:format=duration", "-of", "json", file});
    auto info = json::parse(probe, nullptr, false);
    ASSERT_TRUE(info.is_object()) << probe;
    auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["pix_fmt"], "yuv420p");
    EXPECT_EQ(stream["width"], WIDTH);
    EXPECT_EQ(stream["height"], HEIGHT);
    double seconds = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Real ffmpeg against a display that accepts the connection and never answers:
// it would wait for ever; the screenshot ends at its limit.
TEST_F(X11Capture, ScreenshotOfADisplayThatNeverAnswersEndsAtTheLimit) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    int display = -1;
    for (int n = 100; n < 1000 && display < 0; ++n) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(6000 + n));
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) display = n;
    }
    ASSERT_GE(display, 0);
    ASSERT_EQ(::listen(s, 8), 0);
    ::setenv("DISPLAY", ("127.0.0.1:" + std::to_string(display)).c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    send({frame(2, 1, R"({"op":"screenshot"})")});
    EXPECT_EQ(reply_parts(1).meta, json({{"error", "ffmpeg screenshot timed out after 3s"}, {"ok", false}}));
    EXPECT_LT(since(t0), 6s);
    ::close(s);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
