// The start-up sequence run in this process with the announce flag: claiming
// native-server.json, a second instance finding the first alive, and stale files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/lib.hpp"
#include "quorral_utils/core/fs.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/scoped_env.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
namespace asio = boost::asio;
using vantelle_server::ServerConfig;
using vantelle_server::ServerMode;

namespace {

ServerConfig native_with_announce() {
    ServerConfig c;
    c.mode = ServerMode::Native;
    c.announce = true;
    // Port 0 lets the system choose; the test learns the real port from the announce file.
    c.port = 0;
    return c;
}

// A missing or unreadable file reads as an empty string, which the non-throwing parse in
// wait_ready turns into a discarded value.
std::string read(const std::string& path) { return quorral_utils::fs::read_file_to_string(path).value_or(""); }

// Waits for the "ready" announce file and returns its port.
unsigned wait_ready(const std::string& path) {
    // 500 tries 10 ms apart give the server about 5 seconds; 0 means it never announced ready.
    for (int i = 0; i < 500; ++i) {
        auto doc = nlohmann::json::parse(read(path), nullptr, false);
        // Only this process's own ready form counts (a stale file may say "ready" too).
        if (doc.is_object() && doc.value("status", "") == "ready" && doc.value("pid", 0u) == unsigned(::getpid()))
            return doc["port"].get<unsigned>();
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

class AnnounceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        // Two threads run the shared io_context, so a second instance can start while the first is
        // serving.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    }
    void TearDown() override {
        // Dropping the guard lets run() return once both servers have finished.
        work.reset();
        test_support::drain_and_join(ioc, threads);
    }
    std::future<quorral_utils::error::Status> start(ServerConfig c) {
        return asio::co_spawn(ioc, vantelle_server::run(std::move(c)), asio::use_future);
    }
    std::string path() const { return home.path() + "/.vantelle/native-server.json"; }

    test_support::TempDir home;
    // The server checks for releases at start: keep that off the internet.
    test_support::ScopedEnv backend_url{"VANTELLE_BACKEND_URL", "http://127.0.0.1:9"};
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
    std::vector<std::thread> threads;
};

}  // namespace

TEST_F(AnnounceTest, SecondInstanceFindsTheFirstAliveAndLeavesItsFile) {
    auto first = start(native_with_announce());
    unsigned port = wait_ready(path());
    ASSERT_NE(port, 0u);
    std::string ready = read(path());
    // The ready file must match announce_json byte for byte, not merely parse to the same values.
    EXPECT_EQ(ready, vantelle_server::announce_json(std::uint32_t(::getpid()), std::uint16_t(port), "3.2.22", "ready"));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // Only owner read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = start(native_with_announce());
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(second.get().has_value());
    // The second instance returns success and leaves the first one's file exactly as it found it.
    EXPECT_EQ(read(path()), ready);
    EXPECT_NE(read(home.path() + "/.vantelle/server.log")
                  .find("another vantelle-server already serves this runtime; exiting"),
              std::string::npos);

    auto r = wire::request(port, "POST", "/api/shutdown");
    EXPECT_EQ(r.status, 200u);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(first.get().has_value());
    // Shutdown removes the announce file and closes the listening port.
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(wire::port_closed(port));
}

TEST_F(AnnounceTest, StaleFilesAreTakenOverWithoutAProbeOrAfterAFailedOne) {
    std::filesystem::create_directories(home.path() + "/.vantelle");
    // The port used by the last stale file, which claims "ready" for a server that is not there.
    unsigned dead = wire::free_port();
    // A starting file, unparsable text, a negative port, a non-integer port and a ready file for
    // the unused port; each one must be taken over and reach a ready file carrying this pid.
    for (std::string stale :
         {std::string(R"({"pid":1,"port":0,"status":"starting","version":"0.0.0"})"), std::string("not json"),
          std::string(R"({"port":-5})"), std::string(R"({"port":1.5})"),
          R"({"pid":1,"port":)" + std::to_string(dead) + R"(,"status":"ready","version":"3.2.22"})"}) {
        ASSERT_TRUE(quorral_utils::fs::write_string_to_file(path(), stale));
        auto run = start(native_with_announce());
        unsigned port = wait_ready(path());
        ASSERT_NE(port, 0u) << stale;
        auto r = wire::request(port, "POST", "/api/shutdown");
        EXPECT_EQ(r.status, 200u);
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << stale;
        EXPECT_TRUE(run.get().has_value());
        EXPECT_FALSE(std::filesystem::exists(path()));
    }
}

// Keys come out sorted with no spaces, the form the byte-for-byte compare of the ready file above
// relies on.
TEST(AnnounceJsonTest, CompactAlphabeticalKeys) {
    EXPECT_EQ(vantelle_server::announce_json(42, 0, "0.0.0", "starting"),
              R"({"pid":42,"port":0,"status":"starting","version":"0.0.0"})");
}
