// The native-only routes: capabilities, window state and notifications through
// a stand-in notify-send that records its arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "native_host/native_host.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"

namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::NativeHost;
using test_support::TempDir;

// Reads the whole file as raw bytes. A file that cannot be opened, such as the stat of a process
// that has just gone, yields an empty string, which zombie_children then skips through its length
// check.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Children of `pid` that have ended but were not reaped.
int zombie_children(int pid) {
    int n = 0;
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes; names such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = slurp(entry.path().string() + "/stat");
        // The command name in parentheses may itself contain ')' or spaces, so the last ')' is the
        // anchor. For "123 (sh) Z 45 …" it is at index 7, the state is at 9 ('Z') and the parent
        // pid starts at 11 ("45").
        auto close = stat.rfind(')');
        // Skips stat text too short to hold both the state and the parent pid after the ')'.
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        char state = stat[close + 2];
        int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == pid && state == 'Z') ++n;
    }
    return n;
}

// The bodies are compared byte for byte, so key order, the feature list and every value must match
// exactly.
TEST(NativeRoutesTest, CapabilitiesAndWindowState) {
    TempDir home;
    NativeHost host(home.path());
    auto caps = test_support::http(host.port(), "GET", "/api/native/caps");
    EXPECT_EQ(caps.status, 200u);
    EXPECT_EQ(caps.body, R"({"app":"vantelle","build":"004b3fc-1790713637","features":["local_wallet","mining",)"
                         R"("system_notifications","local_vm"],"native":true,"platform":"linux","version":"3.2.22"})");
    auto state = test_support::http(host.port(), "GET", "/api/native/state");
    EXPECT_EQ(state.status, 200u);
    EXPECT_EQ(state.body, R"({"focused":true,"minimized":false,"native":true,"platform":"linux"})");
    // The window state must never be cached.
    EXPECT_EQ(state.headers["cache-control"], "no-store, max-age=0");
}

// A plain LocalServer in terminal mode answers the native-only routes and the web pages with an
// empty 404. Capabilities are still served there and still report native as true.
TEST(NativeRoutesTest, TerminalModeHasNoNativeOnlyRoutes) {
    test_support::LocalServer s;
    for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/native/notify"}, {"GET", "/api/native/state"}, {"GET", "/web/"}, {"GET", "/"}}) {
        auto r =
            test_support::http(s.rest_port(), method, target, method == "POST" ? R"({"title":"t","body":""})" : "");
        EXPECT_EQ(r.status, 404u) << target;
        EXPECT_EQ(r.body, "") << target;
    }
    auto caps = test_support::http(s.rest_port(), "GET", "/api/native/caps").json();
    EXPECT_EQ(caps["native"], true);
}

// Each test gets its own host whose PATH finds the recording notify-send first. Members are
// destroyed in reverse order, so the host goes before the tmp and home directories.
class NotifyRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls = tmp.path() + "/calls";
        stdfs::create_directories(calls);
        std::string bin = tmp.path() + "/bin";
        stdfs::create_directories(bin);
        // Writes each call's arguments, NUL-terminated, to a file of its own.
        std::ofstream(bin + "/notify-send") << "#!/bin/sh\nf=$(mktemp \"$NOTIFY_CALLS/call.XXXXXX\")\n"
                                               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.tmp\"\n"
                                               "mv \"$f.tmp\" \"$f.done\"\nrm -f \"$f\"\n";
        // Makes the script executable for its owner, which the host needs in order to run it.
        stdfs::permissions(bin + "/notify-send", stdfs::perms::owner_all);
        // Falls back to a minimal PATH when none is set, so the host can still find standard tools
        // after the bin directory.
        const char* path = std::getenv("PATH");
        // The host lives in an optional because it can only start once SetUp has written the
        // script and built the environment.
        host.emplace(home.path(), std::vector<std::string>{},
                     std::map<std::string, std::optional<std::string>>{
                         {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"NOTIFY_CALLS", calls}});
    }

    // The arguments of the one recorded call, once it is there.
    std::vector<std::string> next_call() {
        // Polls for up to about 3 seconds (300 rounds of 10ms). An empty result on timeout makes
        // the caller's comparison fail.
        for (int i = 0; i < 300; ++i) {
            for (const auto& e : stdfs::directory_iterator(calls)) {
                if (e.path().extension() != ".done") continue;
                std::string raw = slurp(e.path().string());
                // Removing the file makes the next call's lookup see only newer recordings.
                stdfs::remove(e.path());
                std::vector<std::string> args;
                // Each argument ends in a NUL, so an empty argument shows up as two NULs in a row.
                // "a\0\0" gives "a", then "", and stops at start 3.
                for (std::size_t start = 0; start < raw.size();) {
                    auto end = raw.find('\0', start);
                    args.push_back(raw.substr(start, end - start));
                    start = end + 1;
                }
                return args;
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    test_support::HttpReply notify(const std::string& body) {
        return test_support::http(host->port(), "POST", "/api/native/notify", body);
    }

    TempDir tmp, home;
    std::string calls;
    std::optional<NativeHost> host;
};

// The 64 "é" (128 bytes) and 256 "€" (768 bytes) are accepted, while InvalidPayloadsStartNothing
// rejects 65 characters and 257 bytes. So the limits are 64 and 256 characters, not bytes.
TEST_F(NotifyRouteTest, ValidRequestsReachNotifySendTrimmedAndAfterTheOptions) {
    std::string title64, body256;
    for (int i = 0; i < 64; ++i) title64 += "\u00e9";  // two bytes each
    for (int i = 0; i < 256; ++i) body256 += "\u20ac";
    struct Case {
        json request;
        std::string title, body;
    };
    // Leading and trailing whitespace, including newline and tab, is trimmed. Option-like text and
    // shell metacharacters arrive as literal arguments. A two-element array is read as title then
    // body, and unknown keys such as "urgency" are ignored.
    const Case cases[] = {
        {{{"title", "  Payment sent \n"}, {"body", "\t0.5 ETH to 0xabc  "}}, "Payment sent", "0.5 ETH to 0xabc"},
        {{{"title", title64}, {"body", body256}}, title64, body256},
        {{{"title", "Empty body"}, {"body", ""}}, "Empty body", ""},
        {{{"title", "--help"}, {"body", "-u critical"}}, "--help", "-u critical"},
        {{{"title", "$(touch pwned) `id`"}, {"body", "\"; rm -rf / #"}}, "$(touch pwned) `id`", "\"; rm -rf / #"},
        {json::array({"From an array", "body"}), "From an array", "body"},
        {{{"title", "Extra keys"}, {"body", "ignored"}, {"urgency", "high"}}, "Extra keys", "ignored"},
    };
    for (const auto& c : cases) {
        auto r = notify(c.request.dump());
        EXPECT_EQ(r.status, 200u) << c.request;
        EXPECT_EQ(r.body, R"({"status":"ok"})");
        // "--" ends notify-send's options, so a title like "--help" or a body like "-u critical"
        // stays text.
        EXPECT_EQ(next_call(), (std::vector<std::string>{"-a", "Vantelle", "--", c.title, c.body})) << c.request;
    }
    // Every notify-send that ended was reaped.
    bool reaped = false;
    // Polls for up to about 2 seconds until the host process has no zombie children left.
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = zombie_children(host->process().pid()) == 0;
        if (!reaped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reaped);
}

TEST_F(NotifyRouteTest, InvalidPayloadsStartNothing) {
    std::string title65, body257;
    for (int i = 0; i < 65; ++i) title65 += "\u00e9";
    for (int i = 0; i < 257; ++i) body257 += "b";
    // A title of only whitespace, including the ideographic space U+3000, is rejected just like an
    // empty one.
    for (json request : {json{{"title", ""}, {"body", "x"}}, json{{"title", " \u3000\t"}, {"body", "x"}},
                         json{{"title", title65}, {"body", ""}}, json{{"title", "t"}, {"body", body257}}}) {
        auto r = notify(request.dump());
        EXPECT_EQ(r.status, 400u) << request;
        EXPECT_EQ(r.body, R"({"error":"invalid payload"})");
    }
    auto missing = notify(R"({"title":"no body"})");
    EXPECT_EQ(missing.status, 400u);
    // Deserializer errors are returned as their own text and not as the generic invalid-payload
    // body.
    EXPECT_TRUE(missing.body.starts_with("Json deserialize error: missing field `body`")) << missing.body;
    auto repeated = notify(R"({"title":"a","title":"b","body":""})");
    EXPECT_EQ(repeated.status, 400u);
    EXPECT_TRUE(repeated.body.starts_with("Json deserialize error: duplicate field `title`")) << repeated.body;
    auto wrong = notify(R"({"title":5,"body":""})");
    EXPECT_EQ(wrong.status, 400u);
    auto untyped = test_support::http(host->port(), "POST", "/api/native/notify", R"({"title":"t","body":""})",
                                      {{"Content-Type", "text/plain"}});
    EXPECT_EQ(untyped.status, 400u);
    EXPECT_EQ(untyped.body, "Content type error");
    // Gives any wrongly started notify-send time to leave a file. Even the bare mktemp placeholder
    // would make the directory non-empty.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stdfs::is_empty(calls));
}

}  // namespace
