// The box agent end to end: the driver client against a stand-in driver on a
// test PATH, and the agent link against the stand-in backend's agent socket.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent_fixture.hpp"
#include "boxes/desktop.hpp"
#include "boxes/driver.hpp"
#include "boxes/recording.hpp"

namespace {

using namespace agent_test;

TEST(BoxDriver, ToolCallsMatchRepliesOutOfOrderDrainStderrAndTimeOut) {
    Io io;
    auto d = ba::Driver::spawn(io.strand, {"cua-driver", test_path(), 1500ms});
    ASSERT_TRUE(d) << d.error();
    auto driver = *d;
    auto results =
        io.run<std::vector<ba::Driver::Result>>([driver]() -> asio::awaitable<std::vector<ba::Driver::Result>> {
            // out and done live in this coroutine frame and the detached calls capture them by
            // reference, so the loop below must not return before all five have finished.
            std::vector<ba::Driver::Result> out(5);
            auto ex = co_await asio::this_coro::executor;
            int done = 0;
            auto call = [&](int i, std::string tool) -> asio::awaitable<void> {
                json args = json::object();
                args["x"] = i;
                out[i] = co_await driver->call_tool(tool, std::move(args));
                ++done;
            };
            asio::co_spawn(ex, call(0, "slow"), asio::detached);
            asio::co_spawn(ex, call(1, "echo"), asio::detached);
            asio::co_spawn(ex, call(2, "fail"), asio::detached);
            asio::co_spawn(ex, call(3, "errcode"), asio::detached);
            asio::co_spawn(ex, call(4, "silent"), asio::detached);
            // Polls instead of awaiting the calls; everything runs on the same strand, so ++done
            // and the check do not race.
            asio::steady_timer t(ex);
            while (done < 5) {
                t.expires_after(10ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            co_return out;
        });
    ASSERT_TRUE(results[0]);
    EXPECT_EQ((*results[0])["content"][0]["text"], "slow");
    ASSERT_TRUE(results[1]);
    EXPECT_EQ((*results[1])["content"][0]["text"], R"({"x":1})");
    EXPECT_EQ(ba::driver_verdict(*results[1]), json({{"effect", "clicked"}}));
    EXPECT_EQ(results[2].error(), "tool broke");
    EXPECT_EQ(results[3].error(), "cua-driver error");
    EXPECT_EQ(results[4].error(), "cua-driver request timed out");
    EXPECT_EQ(driver->pending_count(), 0u);  // the timed-out entry is gone
    EXPECT_TRUE(ba::Driver::new_id().starts_with("vtl-"));
    // With no cua-driver on this PATH, spawning fails and the error carries the "spawn cua-driver:
    // " prefix.
    auto missing = ba::Driver::spawn(io.strand, {"cua-driver", "/nonexistent", 1s});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("spawn cua-driver: ")) << missing.error();
}

TEST(BoxDriver, VerdictKeyNamesAndInputArguments) {
    EXPECT_EQ(ba::driver_verdict(json::object()), std::nullopt);
    // Keeps "path" even when it is null and drops "x".
    EXPECT_EQ(ba::driver_verdict({{"structuredContent", {{"path", nullptr}, {"x", 1}}}}), json({{"path", nullptr}}));
    // Only the lowercase aliases are mapped, so "ESC" passes through unchanged, as do names
    // already in canonical form.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"esc", "escape"},
                                                                           {"del", "delete"},
                                                                           {"enter", "return"},
                                                                           {"page_up", "pageup"},
                                                                           {"page_down", "pagedown"},
                                                                           {"ESC", "ESC"},
                                                                           {"pageup", "pageup"}})
        EXPECT_EQ(ba::driver_key_name(in), out);
    // Fractions are rounded rather than sent as 0; whole values go as floats.
    auto click = ba::input_tool_args("click", json::parse(R"({"x":10.5,"y":10})"));
    EXPECT_EQ(click.dump(), R"({"button":"left","scope":"desktop","x":11.0,"y":10.0})");
    auto scroll = ba::input_tool_args("scroll", json::parse(R"({"amount":-2,"x":100.0,"y":5})"));
    // The sign of amount gives the direction: -2 yields "down" while amount stays -2.
    EXPECT_EQ(scroll.dump(), R"({"amount":-2,"direction":"down","scope":"desktop","y":5})");
    EXPECT_EQ(ba::input_tool_args("scroll", json::parse(R"({"amount":2.5})"))["amount"], 3);
    // The non-string 7 is dropped and "esc" is normalised.
    EXPECT_EQ(ba::input_tool_args("hotkey", json::parse(R"({"keys":["ctrl",7,"esc"]})"))["keys"],
              json({"ctrl", "escape"}));
    EXPECT_EQ(ba::input_tool_args("type_text", json::object())["text"], "");
    EXPECT_EQ(*ba::base64_decode("aGk="), "hi");
    // Unpadded input is rejected, and "aGl=" sets bits that the final character must leave at
    // zero.
    EXPECT_FALSE(ba::base64_decode("aGk"));
    EXPECT_FALSE(ba::base64_decode("aGl="));  // stray bits
}

TEST(BoxRecording, PathsDurationsAndTempDirs) {
    // 4000 is capped at 3600; negative, fractional, string or missing durations give 600, while 0
    // stays 0.
    EXPECT_EQ(ba::recording_duration(json::parse(R"({"duration":4000})")), 3600u);
    for (const char* m : {R"({"duration":-1})", R"({"duration":1.5})", R"({"duration":"5"})", R"({})"})
        EXPECT_EQ(ba::recording_duration(json::parse(m)), 600u) << m;
    EXPECT_EQ(ba::recording_duration(json::parse(R"({"duration":0})")), 0u);
    json sc = {{"structuredContent", {{"last_video_path", "/a.mp4"}, {"path", "/b.mp4"}}}};
    // last_video_path wins over path.
    EXPECT_EQ(*ba::local_recording_path(sc, std::nullopt), "/a.mp4");
    json text = {{"content", json::array({{{"text", "Saved it\npath: \"/tmp/x y.mp4\""}}})}};
    EXPECT_EQ(*ba::local_recording_path(text, std::nullopt), "/tmp/x y.mp4");
    json quoted = {{"content", json::array({{{"text", "\"/tmp/other.mp4\"\n\"/tmp/recording-1.mp4\""}}})}};
    // With two quoted paths in the text, the second one is returned.
    EXPECT_EQ(*ba::local_recording_path(quoted, std::nullopt), "/tmp/recording-1.mp4");
    EXPECT_EQ(ba::local_recording_path(json::object(), "/nonexistent").error(),
              "could not locate recording path in stop_recording result");
    auto a = ba::unique_temp_dir("p"), b = ba::unique_temp_dir("q");
    EXPECT_NE(a, b);
    // Each call yields a different directory whose name contains "-<pid>-".
    EXPECT_NE(a.find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
}

TEST(BoxAgentLink, UrlDerivation) {
    // http becomes ws and https becomes wss; host, port and path are kept.
    EXPECT_EQ(ba::derive_ws_base("https://api.example.com:8443/x"), "wss://api.example.com:8443/x");
    EXPECT_EQ(ba::derive_ws_base("http://127.0.0.1:9400"), "ws://127.0.0.1:9400");
    // The box id is percent-encoded, slash included.
    EXPECT_EQ(ba::agent_url("https://h", "a b/c"), "wss://h/api/boxes/a%20b%2Fc/agent");
}

TEST_F(AgentLink, OperationsAndRepliesByteForByte) {
    start();
    ASSERT_TRUE(eventually([&] { return session().is_object() && session()["connected"] == true; }));
    auto s = session();
    EXPECT_EQ(s["path"], "/api/boxes/box%201%2Fa/agent");
    // The token is sent with a "vtl-box-" prefix as a bearer credential.
    EXPECT_EQ(s["authorization"], "Bearer vtl-box-tok-9");

    // A KeepAlive with id 0; the test then waits until the agent has echoed it back.
    send({frame(5, 0)});
    ASSERT_TRUE(eventually([&] {
        auto s = session();
        for (auto& h : s["received"])
            if (h == "050000000000000000") return true;
        return false;
    }));
    // Open, Data carrying the meta, then End; the reply is a Data frame with the pong, then End.
    send({frame(1, 1), frame(2, 1, R"({"op":"ping"})"), frame(3, 1)});
    EXPECT_EQ(reply(1), (std::vector<std::string>{hex(frame(2, 1, R"({"pong":true})")), hex(frame(3, 1))}));
    send({frame(2, 2, "")});
    EXPECT_EQ(reply(2), (std::vector<std::string>{hex(frame(2, 2, R"({"error":"bad meta"})")), hex(frame(3, 2))}));
    send({frame(2, 3, R"({"op":"nope"})")});
    EXPECT_EQ(reply(3), (std::vector<std::string>{hex(frame(4, 3)), hex(frame(3, 3))}));
    // Id 256 sets only the second id byte, which checks byte order; stdout keeps no trailing
    // newline because printf adds none.
    send({frame(2, 256, R"({"op":"run_command","command":"printf hi; echo err >&2; exit 3"})")});
    EXPECT_EQ(reply(256), (std::vector<std::string>{hex(frame(2, 256, R"({"code":3,"stderr":"err\n","stdout":"hi"})")),
                                                    hex(frame(3, 256))}));
    // A body in several frames, with a Reset in the middle that cancels nothing.
    test_support::TempDir dir;
    std::string path = dir.path() + "/sub/f.bin";
    // The body comes in two Data frames around a Reset; 3 + 3 bytes give size 6.
    send({frame(2, 4, json{{"op", "write_file"}, {"path", path}}.dump()), frame(2, 4, "abc"), frame(4, 4),
          frame(2, 4, "def"), frame(3, 4)});
    EXPECT_EQ(reply(4), (std::vector<std::string>{hex(frame(2, 4, R"({"ok":true,"size":6})")), hex(frame(3, 4))}));
    // A reply body beyond one frame: 61,440 bytes, then the rest.
    test_support::write_all(dir.path() + "/big", std::string(61'441, 'z'));
    send({frame(2, 5, json{{"op", "read_file"}, {"path", dir.path() + "/big"}}.dump())});
    auto big = reply(5);
    // The reply is meta, a full 61,440-byte chunk, the last "z", and End.
    ASSERT_EQ(big.size(), 4u);
    EXPECT_EQ(big[0], hex(frame(2, 5, R"({"ok":true,"size":61441})")));
    // Two hex digits for each of the 9 header bytes and 61,440 payload bytes.
    EXPECT_EQ(big[1].size(), 2 * (9 + 61'440u));
    EXPECT_EQ(big[2], hex(frame(2, 5, "z")));
    // Desktop operations through the stand-in driver.
    send({frame(2, 6, R"({"op":"click","x":10.4,"y":3})")});
    EXPECT_EQ(reply(6)[0], hex(frame(2, 6, R"({"ok":true,"verdict":{"verified":true}})")));
    send({frame(2, 7, R"({"op":"screen_size"})")});
    EXPECT_EQ(reply(7)[0], hex(frame(2, 7, R"({"height":1080,"ok":true,"width":1920})")));
    send({frame(2, 8, R"({"op":"windows"})")});
    EXPECT_EQ(reply(8)[0], hex(frame(2, 8, R"({"ok":true,"windows":"one\ntwo"})")));
    send({frame(2, 9, R"({"op":"mcp","tool":"echo","arguments":{"a":1}})")});
    auto mcp = reply(9);
    // Three frames: the first, a Data frame with the tool result (image, text, structured
    // content), and End.
    ASSERT_EQ(mcp.size(), 3u);
    EXPECT_EQ(mcp[1], hex(frame(2, 9,
                                R"({"images":[{"base64":"aGk=","mime_type":"image/png"}],"is_error":false,)"
                                R"("structured":{"effect":"clicked","other":1},"text":"{\"a\":1}"})")));
    send({frame(2, 10, R"({"op":"mcp","tool":"fail"})")});
    // A tool error comes back as ok false with the message prefixed "mcp: ".
    EXPECT_EQ(reply(10)[0], hex(frame(2, 10, R"({"error":"mcp: tool broke","ok":false})")));
}

TEST_F(AgentLink, ReconnectsWithBackoffAndStopsWhenAborted) {
    http(backend.port(), "POST", "/__control/box_agent/refuse", R"({"count":3})");
    auto t0 = std::chrono::steady_clock::now();
    start("b1");
    ASSERT_TRUE(eventually([&] { return session().is_object() && session()["connected"] == true; }));
    // Three refusals wait 2, 4 and 8 scaled seconds (20 ms each) before the fourth attempt.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 280ms);
    // Three refused attempts plus the one that connected.
    EXPECT_EQ(control()["attempts"].size(), 4u);
    // Dropping the socket makes the agent reconnect into a second session.
    http(backend.port(), "POST", "/__control/box_agent/drop");
    ASSERT_TRUE(eventually([&] { return control()["sessions"].size() == 2 && session()["connected"] == true; }));
    handle.abort();
    // With nothing running the writer closes the socket at once; no new attempt follows.
    ASSERT_TRUE(eventually([&] { return session()["connected"] == false; }));
    // Leaves time for any stray attempt to show up before counting.
    std::this_thread::sleep_for(200ms);
    // Four attempts before the drop and one after; none follow the abort.
    EXPECT_EQ(control()["attempts"].size(), 5u);
}

}  // namespace
