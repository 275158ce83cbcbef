// The command words, run against the real programs with a temporary HOME.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "app/server.hpp"
#include "harness.hpp"

using tui_harness::CliResult;
using tui_harness::Sandbox;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Creates or truncates the file and writes the text exactly as given, adding no newline.
void write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

}  // namespace

// Each case gives a word list, the expected exit status and a prefix of stdout. The cases show
// that the version flag wins over help, that help wins over clear-state, that server with no known
// subcommand prints the server usage with status 0, and that an unknown leading word does not stop
// server status from running.
TEST(CliDispatchTest, WordsDecideWhatRuns) {
    Sandbox box;
    std::string state = box.runtime() + "/state.json";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out_starts;
    };
    const std::string usage = "Usage:\n  vantelle server start    Start the server\n";
    const std::vector<Case> cases = {
        {{"--version"}, 0, "vantelle v3.2.22\n"},
        {{"-h", "-v"}, 0, "vantelle v3.2.22\n"},
        {{"clear-state", "-h"}, 0, "vantelle v3.2.22\n\nUsage:\n  vantelle                   Launch TUI"},
        {{"server"}, 0, usage},
        {{"server", "foo"}, 0, usage},
        {{"status", "server"}, 0, usage},
        {{"x", "server", "status"}, 0, "Server not running\n"},
    };
    // The state file exists before the loop, so the check after it shows that clear-state -h
    // printed help instead of deleting the file.
    write(state, "{}");
    for (const auto& c : cases) {
        CliResult r = box.vantelle(c.words);
        std::string joined;
        // The joined words label a failing case in the test output.
        for (const auto& w : c.words) joined += w + " ";
        EXPECT_EQ(r.status, c.status) << joined;
        // Only a prefix is compared, since help and usage texts continue past it.
        EXPECT_TRUE(r.out.starts_with(c.out_starts)) << joined << "\n" << r.out;
    }
    CliResult help = box.vantelle({"--help"});
    EXPECT_TRUE(help.out.ends_with("  Q             Quit and stop server\n")) << help.out;
    // The full help is 24 lines and ends with the TUI's quit key, so a line added to or dropped
    // from the help text fails here.
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 24);
    EXPECT_TRUE(std::filesystem::exists(state)) << "help deleted the state";
    // -v alone prints exactly the version line and nothing more.
    EXPECT_EQ(box.vantelle({"-v"}).out, "vantelle v3.2.22\n");
}

// A second clear-state still exits 0 and names the path it looked at.
TEST(CliDispatchTest, ClearStateTwice) {
    Sandbox box;
    std::string state = box.runtime() + "/state.json";
    write(state, "{}");
    CliResult first = box.vantelle({"clear-state"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "Cleared " + state + "\n");
    CliResult second = box.vantelle({"clear-state"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "Nothing to clear (" + state + ")\n");
}

TEST(ServerCommandTest, StartStatusStopAndRefusals) {
    Sandbox box;
    // With no pid file, stop fails with status 1, and stderr carries the error in the program's
    // framed CODE/Message form.
    CliResult stop_none = box.vantelle({"server", "stop"});
    EXPECT_EQ(stop_none.status, 1);
    EXPECT_TRUE(contains(stop_none.err, "|| CODE: General || Message: `Server not running` ||")) << stop_none.err;

    // The single newline on stdin answers the passphrase prompt with an empty line, which skips
    // the unlock and leaves the wallet locked. The prompt has no newline, so it shares a stdout
    // line with the start report.
    CliResult start = box.vantelle({"--no-server", "server", "start"}, "\n");
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_TRUE(start.out.starts_with("Passphrase (Enter to skip): Server started (pid ")) << start.out;
    EXPECT_TRUE(start.out.ends_with(")\nWallet locked (unlock later via TUI)\n")) << start.out;
    auto pid = box.recorded_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(tui_harness::process_alive(*pid));
    // Only the owner may read and write the pid file. Masking with perms::all drops the type bits
    // and leaves exactly 0600.
    EXPECT_EQ(std::filesystem::status(box.pid_file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The file holds the bare decimal pid with no newline.
    EXPECT_EQ(tui_harness::slurp(box.pid_file()), std::to_string(*pid));

    // With empty stdin the prompt is still printed before the refusal, so the passphrase is asked
    // for before the running server is detected.
    CliResult again = box.vantelle({"server", "start"}, "");
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.out.starts_with("Passphrase (Enter to skip): ")) << again.out;
    EXPECT_TRUE(contains(again.err, "Server already running (pid " + std::to_string(*pid) + ")")) << again.err;

    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server running (pid " + std::to_string(*pid) + ")\n");

    // clear-state refuses while the server could write its state back.
    CliResult clear = box.vantelle({"clear-state"});
    EXPECT_EQ(clear.status, 1);
    EXPECT_TRUE(contains(clear.err, "stop it first")) << clear.err;

    // A successful stop ends the process and removes the pid file, after which status reports not
    // running.
    CliResult stop = box.vantelle({"server", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "Server stopped\n");
    EXPECT_FALSE(tui_harness::process_alive(*pid));
    EXPECT_FALSE(std::filesystem::exists(box.pid_file()));
    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server not running\n");
}

// Starts locked and creates a seed over the HTTP API with a passphrase, then restarts twice. The
// right passphrase unlocks the wallet; a wrong one leaves no server running.
TEST(ServerCommandTest, RestartUnlocksWithThePassphraseAndStopsOnRefusal) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto [status, body] = box.http("POST", "/api/wallet/init-seed", R"({"passphrase":"correct horse","force":false})");
    ASSERT_EQ(status, 200) << body;

    CliResult ok = box.vantelle({"server", "restart"}, "correct horse\n");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(contains(ok.out, "Server restarted (pid ")) << ok.out;
    EXPECT_TRUE(contains(ok.out, "Wallet unlocked (")) << ok.out;
    // The passphrase read from stdin is echoed on neither stream.
    EXPECT_FALSE(contains(ok.out + ok.err, "correct horse"));

    CliResult bad = box.vantelle({"server", "restart"}, "wrong\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "Wallet unlock failed: ")) << bad.err;
    EXPECT_TRUE(contains(bad.err, "Stopping server\n")) << bad.err;
    // A refused unlock stops the server and removes its pid file, so no pid is recorded
    // afterwards.
    EXPECT_FALSE(box.recorded_pid());
    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server not running\n");
}

// The pid file names a live process that is not the server. Stop and status both report not
// running, and that process stays alive after each command.
TEST(ServerCommandTest, StalePidFileNamingAnotherProcessIsLeftAlone) {
    Sandbox box;
    // An unrelated live process whose pid is written into the server's pid file.
    tui_harness::Child sleeper({"sleep", "30"}, {}, box.home() + "/sleep.out", box.home() + "/sleep.err");
    write(box.pid_file(), std::to_string(sleeper.pid()));
    CliResult stop = box.vantelle({"server", "stop"});
    EXPECT_EQ(stop.status, 1);
    EXPECT_TRUE(contains(stop.err, "Server not running")) << stop.err;
    EXPECT_TRUE(tui_harness::process_alive(sleeper.pid()));
    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server not running\n");
    EXPECT_TRUE(tui_harness::process_alive(sleeper.pid()));
}

TEST(PidFileTest, ParsesTheRecordedNumber) {
    using vantelle::server::parse_pid;
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    };
    // Surrounding whitespace and one leading plus are accepted. A minus, a second plus, trailing
    // letters, an empty string and 4294967296 are rejected, while 4294967295, the largest uint32,
    // parses.
    for (auto c : {Case{"1234\n", 1234}, Case{"  +1234 ", 1234}, Case{"-1234", std::nullopt},
                   Case{"12ab", std::nullopt}, Case{"", std::nullopt}, Case{"4294967296", std::nullopt},
                   Case{"4294967295", 4294967295u}, Case{"+", std::nullopt}, Case{"++1", std::nullopt}})
        EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
    // The test binary's own pid is a live process that is not the server, so pid_runs_server
    // answers false.
    EXPECT_FALSE(vantelle::server::pid_runs_server(static_cast<std::uint32_t>(::getpid())));
}
