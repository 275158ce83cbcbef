// The full-screen client in tmux against the real server and the stand-in
// backend, with a temporary HOME and its own ports.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "app/server.hpp"
#include "harness.hpp"

using tui_harness::Sandbox;
using tui_harness::Tmux;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPassphrase = "correct horse battery staple";

void expect_restored(const Tmux& t) {
    // tmux may still be reading the last bytes the client wrote when the pane is reported dead.
    tui_harness::wait_until(
        [&] {
            auto m = t.modes();
            return !m.alternate_screen && !m.mouse && m.cursor_visible;
        },
        3s);
    auto m = t.modes();
    EXPECT_FALSE(m.alternate_screen);
    EXPECT_FALSE(m.mouse);
    EXPECT_TRUE(m.cursor_visible);
}

bool log_has(const Sandbox& box, const std::string& text) {
    return tui_harness::wait_until([&] { return box.server_log().find(text) != std::string::npos; }, 15s);
}

}  // namespace

TEST(JourneyTest, StartsTheServerAndQuitLeavesItRunning) {
    Sandbox box;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
    auto pid = box.recorded_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(vantelle::server::pid_runs_server(static_cast<std::uint32_t>(*pid)));
    auto running = t.modes();
    EXPECT_TRUE(running.alternate_screen);
    EXPECT_TRUE(running.mouse);
    EXPECT_FALSE(running.cursor_visible);

    t.keys("Escape");  // Esc quits the welcome step
    EXPECT_EQ(t.wait_exit(), 0);
    expect_restored(t);
    EXPECT_TRUE(tui_harness::process_alive(*pid));
    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server running (pid " + std::to_string(*pid) + ")\n");
    // The client log is private.
    auto perms = std::filesystem::status(box.runtime() + "/tui.log").permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(JourneyTest, ShiftQStopsTheServer) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto [status, body] = box.http("POST", "/api/wallet/init-seed",
                                   std::string(R"({"force":false,"passphrase":")") + kPassphrase + "\"}");
    ASSERT_EQ(status, 200) << body;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    auto pid = box.recorded_pid();
    ASSERT_TRUE(pid);
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    t.keys("Q");
    EXPECT_EQ(t.wait_exit(40s), 0);
    expect_restored(t);
    EXPECT_FALSE(tui_harness::process_alive(*pid));
    EXPECT_FALSE(std::filesystem::exists(box.pid_file()));
}

TEST(JourneyTest, SigtermGivesTheTerminalBack) {
    Sandbox box;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
    ::kill(t.program_pid(), SIGTERM);
    EXPECT_TRUE(t.wait_exit());
    expect_restored(t);
}

TEST(JourneyTest, ServerRestartWhileTheClientRuns) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto [status, body] = box.http("POST", "/api/wallet/init-seed",
                                   std::string(R"({"force":false,"passphrase":")") + kPassphrase + "\"}");
    ASSERT_EQ(status, 200) << body;

    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    t.keys("Down");
    t.keys("Enter");
    EXPECT_TRUE(log_has(box, "TUI navigated to: Models")) << box.server_log();

    // A restarted server knows neither the session nor the client's token.
    ASSERT_EQ(box.vantelle({"server", "restart"}, "\n").status, 0);
    // Snapshots flow again once the state link has reconnected.
    ASSERT_TRUE(tui_harness::wait_until(
        [&] {
            auto log = tui_harness::slurp(box.runtime() + "/tui.log");
            auto first = log.find("Connected to server WebSocket");
            return first != std::string::npos &&
                   log.find("Connected to server WebSocket", first + 1) != std::string::npos;
        },
        30s));
    std::this_thread::sleep_for(300ms);
    t.keys("Down");
    t.keys("u");
    ASSERT_TRUE(t.wait_for("Unlock Wallet")) << t.screen();
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    t.keys("Enter");  // the cursor moved to Feeds before the unlock
    EXPECT_TRUE(log_has(box, "TUI navigated to: Feeds")) << box.server_log();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
    expect_restored(t);
    EXPECT_EQ(tui_harness::slurp(box.runtime() + "/tui.log").find(kPassphrase), std::string::npos);
}
