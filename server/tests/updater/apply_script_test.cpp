// The apply script, run as the relaunch route runs it, against bundle trees
// and archives made here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quorral_utils/core/fs.hpp"
#include "support/peers.hpp"
#include "updater/apply.hpp"

namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using test_support::Process;
using test_support::TempDir;

// Yields "" for a missing or unreadable file, so checks on files the script should not create
// compare against an empty string.
std::string read(const std::string& path) { return quorral_utils::fs::read_file_to_string(path).value_or(""); }

// Parent directories are created first. executable adds owner read, write and execute to the
// existing permissions.
void write(const std::string& path, const std::string& text, bool executable = false) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) stdfs::permissions(path, stdfs::perms::owner_all, stdfs::perm_options::add);
}

// Polls every 20 ms until the limit, then checks once more, so a condition that becomes true right
// at the deadline still counts. This is needed because the launched program runs on its own and
// may write after the script has exited.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

class ApplyScriptTest : public ::testing::Test {
protected:
    // Lays out a fake home: the script text from apply_script() written where the relaunch route
    // writes it, a .relaunch marker the script must remove, and a bundle whose old program and old
    // web page the update must replace.
    void SetUp() override {
        base = tmp.path() + "/home/.vantelle";
        stdfs::create_directories(base);
        script = base + "/run/apply-update.sh";
        write(script, std::string(vantelle_server::updater::apply_script()));
        write(base + "/.relaunch", "1");
        root = tmp.path() + "/bundle";
        write(root + "/bin/vantelle-native", "old program", true);
        write(root + "/web/old.html", "old");
        launched = tmp.path() + "/launched.txt";
    }

    // A gzip-compressed tar of the tree under `dir`.
    std::string pack(const std::string& dir, const std::string& name) {
        std::string out = tmp.path() + "/" + name;
        // The archive is made with -C dir ., so its entries start at bin/, web/ and icons/ rather
        // than under the directory's own name.
        EXPECT_TRUE(test_support::run_shell("tar -czf '" + out + "' -C '" + dir + "' ."));
        return out;
    }
    // A new bundle whose program records that it was started.
    std::string new_bundle(const std::string& dir) {
        // The new program is a shell script that writes "started" to launched, which is how the
        // tests see that the script ran it.
        write(dir + "/bin/vantelle-native", "#!/bin/sh\necho started > '" + launched + "'\n", true);
        write(dir + "/web/index.html", "new web");
        write(dir + "/icons/32.png", "icon");
        return dir;
    }
    int run(const std::string& artifact, const std::string& bundle_root, const std::string& server_exe = "") {
        // Runs the script with sh and four positional arguments, as the relaunch route does. HOME
        // points into the temp directory, so the script's home lookups stay inside it.
        Process p({"sh", script, artifact, bundle_root, base, server_exe},
                  {{"HOME", tmp.path() + "/home"}, {"VANTELLE_APPLY_SLEEP", "0"}, {"VANTELLE_APPLY_POLLS", "0"}});
        // The exit code, or -1 if the script has not exited within 30 s.
        return p.wait_exit(30s).value_or(-1);
    }

    TempDir tmp;
    std::string base, script, root, launched;
};

// web/old.html being gone shows the web directory is replaced whole, not merged. After success the
// stage directory, the marker and the error file are all gone.
TEST_F(ApplyScriptTest, ReplacesProgramWebAndIconsThenLaunchesAndClearsTheMarker) {
    std::string artifact = pack(new_bundle(tmp.path() + "/new"), "vantelle.tar.gz");
    EXPECT_EQ(run(artifact, root), 0) << read(base + "/updates/apply.log");
    EXPECT_TRUE(eventually([&] { return read(launched) == "started\n"; }));
    EXPECT_EQ(read(root + "/bin/vantelle-native").substr(0, 9), "#!/bin/sh");
    EXPECT_EQ(read(root + "/web/index.html"), "new web");
    EXPECT_FALSE(stdfs::exists(root + "/web/old.html"));
    EXPECT_EQ(read(root + "/icons/32.png"), "icon");
    EXPECT_FALSE(stdfs::exists(base + "/.relaunch"));
    EXPECT_FALSE(stdfs::exists(base + "/updates/.stage-linux"));
    EXPECT_FALSE(stdfs::exists(base + "/updates/apply-error.txt"));
    std::string log = read(base + "/updates/apply.log");
    EXPECT_NE(log.find("[apply] launching " + root + "/bin/vantelle-native"), std::string::npos) << log;
    EXPECT_NE(log.find(" done"), std::string::npos) << log;
}

// The outer archive holds only a README and the real archive, so the script must look inside the
// nested vantelle.tar.gz to find bin/vantelle-native.
TEST_F(ApplyScriptTest, AnInnerArchiveIsUnpackedWhenTheOuterHoldsNoProgram) {
    std::string inner = pack(new_bundle(tmp.path() + "/new"), "vantelle.tar.gz");
    write(tmp.path() + "/outer/README", "wrapper");
    stdfs::copy_file(inner, tmp.path() + "/outer/vantelle.tar.gz");
    std::string artifact = pack(tmp.path() + "/outer", "wrapped.tar.gz");
    EXPECT_EQ(run(artifact, root), 0) << read(base + "/updates/apply.log");
    EXPECT_EQ(read(root + "/web/index.html"), "new web");
    // The staging directory for the inner archive is removed afterwards.
    EXPECT_FALSE(stdfs::exists(base + "/updates/.stage-inner"));
    EXPECT_TRUE(eventually([&] { return stdfs::exists(launched); }));
}

// A failed apply exits 1, writes apply-error.txt, logs the failure, leaves the old program in
// place and starts nothing. The marker is still removed.
TEST_F(ApplyScriptTest, AnArchiveWithoutTheProgramFailsAndLeavesTheBundleAlone) {
    write(tmp.path() + "/empty/web/index.html", "x");
    std::string artifact = pack(tmp.path() + "/empty", "vantelle.tar.gz");
    EXPECT_EQ(run(artifact, root), 1);
    std::string error = read(base + "/updates/apply-error.txt");
    EXPECT_TRUE(error.starts_with("Self-update apply failed (exit 1):\n")) << error;
    EXPECT_NE(error.find("no bin/vantelle-native in update"), std::string::npos) << error;
    EXPECT_NE(read(base + "/updates/apply.log").find("FAILED (1)"), std::string::npos);
    EXPECT_EQ(read(root + "/bin/vantelle-native"), "old program");
    EXPECT_FALSE(stdfs::exists(base + "/.relaunch"));
    EXPECT_FALSE(stdfs::exists(launched));

    // A missing artifact also fails, at extraction.
    EXPECT_EQ(run(tmp.path() + "/missing.tar.gz", root), 1);
    EXPECT_NE(read(base + "/updates/apply-error.txt").find("extract archive failed"), std::string::npos);
}

// The bundle path and the artifact path both hold command substitutions, backticks, quotes, a
// semicolon and a comment sign.
TEST_F(ApplyScriptTest, PathsWithShellMetacharactersAreOnlyPaths) {
    // Each of these would run `touch pwned` if a path were substituted into the script's text.
    std::string odd = tmp.path() + "/b$(touch pwned)`touch pwned`\"'; touch pwned #";
    write(odd + "/bin/vantelle-native", "old program", true);
    stdfs::create_directories(odd + "/art");
    std::string artifact = odd + "/art/v $(touch pwned).tar.gz";
    stdfs::copy_file(pack(new_bundle(tmp.path() + "/new"), "vantelle.tar.gz"), artifact);
    // Removes a leftover from the working directory, so the check after the run cannot be fooled
    // by an earlier run.
    stdfs::remove("pwned");
    EXPECT_EQ(run(artifact, odd), 0) << read(base + "/updates/apply.log");
    EXPECT_EQ(read(odd + "/web/index.html"), "new web");
    EXPECT_FALSE(stdfs::exists("pwned"));
    EXPECT_FALSE(stdfs::exists(tmp.path() + "/pwned"));
}

// The script reads the pid from native-server.json and signals it only if that process runs the
// program given as the fourth argument.
TEST_F(ApplyScriptTest, OnlyAPidThatRunsTheServerProgramIsKilled) {
    std::string artifact = pack(new_bundle(tmp.path() + "/new"), "vantelle.tar.gz");
    // The server program: a copy of sleep at a path of its own.
    std::string server = tmp.path() + "/server-bin/vantelle-server";
    stdfs::create_directories(stdfs::path(server).parent_path());
    // canonical resolves /bin/sleep to a real file, so the copy is a binary and the process's
    // executable path is the server path rather than sleep's.
    stdfs::copy_file(stdfs::canonical("/bin/sleep"), server);
    stdfs::permissions(server, stdfs::perms::owner_all, stdfs::perm_options::add);
    auto announce = [&](pid_t pid) {
        write(base + "/native-server.json",
              R"({"pid":)" + std::to_string(pid) + R"(,"port":9,"status":"ready","version":"3.2.22"})");
    };

    // A process running the system sleep: its pid is announced, but it does not run the server
    // program, so it must survive the run.
    Process stranger({"sleep", "30"});
    announce(stranger.pid());
    EXPECT_EQ(run(artifact, root, server), 0);
    EXPECT_TRUE(stranger.running());
    EXPECT_NE(read(base + "/updates/apply.log").find("does not run the server; not signalled"), std::string::npos);

    // The same sleep started from the server path. The script must stop it, so it exits well
    // before its 30 s sleep ends.
    Process old_server({server, "30"});
    announce(old_server.pid());
    EXPECT_EQ(run(artifact, root, server), 0);
    EXPECT_TRUE(old_server.wait_exit(5s).has_value());
}

}  // namespace
