// The agent link against the stand-in backend's agent socket, shared by the
// agent tests: frames in hex as the backend writes them, a driver on a test PATH.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boxes/agent_link.hpp"
#include "domains/tunnel_support.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"

namespace agent_test {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::http;
using tunnel_test::eventually;
namespace ba = vantelle_server::box_agent;
namespace asio = boost::asio;

inline std::string test_path() {
    const char* p = std::getenv("PATH");
    return test_support::testing_dir() + "/box_driver:" + (p ? p : "/usr/bin:/bin");
}

// Members are built in declaration order, so ioc, the work guard and the strand all exist before
// runner starts the thread that calls run().
class Io {
public:
    Io() : runner([this] { ioc.run(); }) {}
    ~Io() {
        // stop() is needed because the work guard would otherwise keep run() going and join()
        // would never return.
        ioc.stop();
        runner.join();
    }
    template <class T>
    T run(std::function<asio::awaitable<T>()> f) {
        // Blocks the caller on the future, so it must not be called from the runner thread; an
        // exception thrown in the coroutine is rethrown by get().
        auto fut = asio::co_spawn(strand, f(), asio::use_future);
        return fut.get();
    }
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    asio::any_io_executor strand = asio::make_strand(ioc);
    std::thread runner;
};

// Frames as the backend writes them, in hex.
inline std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first, lowercase: byte 0x1f becomes "1f".
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
inline std::string unhex(const std::string& text) {
    std::string out;
    // Reads two digits at a time; an odd trailing digit is dropped, and non-hex text makes stoi
    // throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}
// One tag byte, then the id as 8 little-endian bytes, then the payload: frame(2, 256, "x") is 02
// 00 01 00 00 00 00 00 00 78.
inline std::string frame(int tag, std::uint64_t id, const std::string& payload = "") {
    std::string f(1, char(tag));
    for (int i = 0; i < 8; ++i) f += char((id >> (8 * i)) & 0xff);
    return f + payload;
}

class AgentLink : public ::testing::Test {
protected:
    void start(const std::string& box_id = "box 1/a", const std::function<void(ba::AgentOptions&)>& tweak = {}) {
        ba::AgentOptions o;
        o.backend_base = backend.url();
        o.path_value = test_path();
        o.driver_reply_timeout = 2s;
        o.second = 20ms;
        // The tweak runs last so a test can override any default set above.
        if (tweak) tweak(o);
        handle = ba::spawn_on(io.ioc.get_executor(), box_id, "tok-9", o);
    }
    json control() { return http(backend.port(), "GET", "/__control/box_agent").json(); }
    json session() {
        auto s = control()["sessions"];
        // The newest session, or a null json when the backend has seen none yet.
        return s.empty() ? json() : s.back();
    }
    void send(const std::vector<std::string>& frames) {
        json hexes = json::array();
        for (auto& f : frames) hexes.push_back(hex(f));
        auto r = http(backend.port(), "POST", "/__control/box_agent/send", json{{"hexes", hexes}}.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
    }
    // Every message the agent sent for stream `id`, up to and with its End.
    std::vector<std::string> reply(std::uint64_t id) {
        std::vector<std::string> out;
        // Drops the tag's two digits, leaving the 16 hex digits of the id: id 1 gives
        // "0100000000000000".
        std::string key = hex(frame(0, id)).substr(2);
        eventually([&] {
            out.clear();
            auto s = session();
            if (!s.is_object()) return false;
            for (auto& h : s["received"]) {
                auto t = h.get<std::string>();
                // Received frames are hex text: digits 0-1 are the tag and 2-17 the id, so
                // anything shorter than 18 cannot belong to a stream.
                if (t.size() >= 18 && t.substr(2, 16) == key) out.push_back(t);
            }
            // The list is rebuilt on every poll and counts as done only once the last frame for
            // this id has tag 03.
            return !out.empty() && out.back().starts_with("03");
        });
        return out;
    }
    // A reply split into its meta (the first Data frame) and body (the later ones).
    struct Reply {
        json meta;
        std::string body;
    };
    Reply reply_parts(std::uint64_t id) {
        Reply r;
        auto frames = reply(id);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (!frames[i].starts_with("02")) continue;
            // The payload starts after the 18 hex digits of tag and id; frames other than Data
            // (Reset, End) were skipped above.
            auto payload = unhex(frames[i].substr(18));
            // Parsing without exceptions makes bad JSON a discarded value instead of aborting the
            // test.
            if (r.meta.is_null())
                r.meta = json::parse(payload, nullptr, false);
            else
                r.body += payload;
        }
        return r;
    }
    void connect(const std::string& box_id = "box 1/a", const std::function<void(ba::AgentOptions&)>& tweak = {}) {
        start(box_id, tweak);
        // Polls until the newest session reports itself connected.
        ASSERT_TRUE(eventually([&] { return session().is_object() && session()["connected"] == true; }));
    }

    test_support::BackendStandIn backend;
    Io io;
    vantelle_server::domains::AbortHandle handle;
};

}  // namespace agent_test
