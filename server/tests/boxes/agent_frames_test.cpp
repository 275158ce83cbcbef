/*
 * Exercises the box agent's framing helpers with no socket: decoding errors and tags, stream keys,
 * reconnect backoff, the splitting of replies into Data frames of at most 61,440 bytes, and
 * dispatching one request to the frames that answer it, including a file write under a temporary
 * home and a shell command.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boxes/agent_frames.hpp"
#include "test_support.hpp"

namespace ba = vantelle_server::box_agent;
using Frame = ba::AgentFrame;
using nlohmann::json;

namespace {

// Falls back to /usr/bin:/bin when PATH is unset.
std::string path_env() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

TEST(BoxAgentFrames, DecodeTable) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs that a plain literal would cut off; this is id 1 in
    // little-endian order.
    auto id1 = "\x01\0\0\0\0\0\0\0"s;
    EXPECT_EQ(ba::decode_frame("").error(), "empty frame");
    // A lone tag 5 decodes as KeepAlive; any other frame needs 1 + 8 bytes for tag and id.
    EXPECT_EQ(ba::decode_frame("\x05"s)->kind, Frame::KeepAlive);
    EXPECT_EQ(ba::decode_frame("\x02\x01"s).error(), "frame too short");
    EXPECT_EQ(ba::decode_frame("\x09\x01"s).error(), "frame too short");  // length is checked before the tag
    EXPECT_EQ(ba::decode_frame("\x09"s + id1).error(), "unknown tag");
    EXPECT_EQ(ba::decode_frame("\x00"s + id1).error(), "unknown tag");
    EXPECT_EQ(*ba::decode_frame("\x01"s + id1), (Frame{Frame::Open, 1, {}}));
    EXPECT_EQ(*ba::decode_frame("\x03"s + id1), (Frame{Frame::End, 1, {}}));
    EXPECT_EQ(*ba::decode_frame("\x04"s + id1), (Frame{Frame::Reset, 1, {}}));
    EXPECT_EQ(*ba::decode_frame("\x02"s + id1), (Frame{Frame::Data, 1, {}}));
    // The id bytes are read little-endian, so 08 07 … 01 gives 0x0102030405060708 and the rest,
    // "hi", is the payload.
    EXPECT_EQ(*ba::decode_frame("\x02\x08\x07\x06\x05\x04\x03\x02\x01hi"s),
              (Frame{Frame::Data, 0x0102030405060708ull, "hi"}));
}

TEST(BoxAgentFrames, StreamKeysAndBackoff) {
    EXPECT_EQ(ba::stream_key(1), "0100000000000000");
    EXPECT_EQ(ba::stream_key(0x0102030405060708ull), "0807060504030201");
    // The delays double from 1 and stop at 32; the largest attempt count still gives 32.
    EXPECT_EQ(ba::reconnect_delay(0, true).count(), 1);
    const int want[] = {1, 2, 4, 8, 16, 32, 32, 32};
    for (std::uint32_t n = 0; n < 8; ++n) EXPECT_EQ(ba::reconnect_delay(n, false).count(), want[n]) << n;
    EXPECT_EQ(ba::reconnect_delay(UINT32_MAX, false).count(), 32);
}

TEST(BoxAgentFrames, ReplyFramingChunksMetaAndBody) {
    // 61,441 meta bytes make a full chunk plus "m", and the 122,880 body bytes make two full
    // chunks; with End that is 5 frames.
    ba::OpReply r{std::string(61'441, 'm'), std::string(2 * 61'440, 'b')};
    auto frames = ba::reply_frames(7, r);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].payload.size(), 61'440u);
    EXPECT_EQ(frames[1].payload, "m");
    EXPECT_EQ(frames[2].payload.size(), 61'440u);
    EXPECT_EQ(frames[3].payload.size(), 61'440u);
    EXPECT_EQ(frames[4], (Frame{Frame::End, 7, {}}));
    auto plain = ba::reply_frames(3, ba::OpReply{R"({"ok":true})", {}});
    EXPECT_EQ(plain, (std::vector<Frame>{{Frame::Data, 3, R"({"ok":true})"}, {Frame::End, 3, {}}}));
}

TEST(BoxAgentFrames, DispatchAnswersEveryRequestOnce) {
    test_support::TempHome home;
    // Meta that is not JSON still gets an answer: an error Data frame, then End.
    EXPECT_EQ(ba::dispatch_request(2, "{not json", "", path_env()),
              (std::vector<Frame>{{Frame::Data, 2, R"({"error":"bad meta"})"}, {Frame::End, 2, {}}}));
    // Valid JSON with an unknown op, wrong case, missing or non-string op, or a non-object is
    // answered with Reset then End.
    for (const char* meta : {R"({"op":"nope"})", R"({"op":"FS_READ"})", R"({})", R"([1])", R"({"op":3})"})
        EXPECT_EQ(ba::dispatch_request(4, meta, "", path_env()),
                  (std::vector<Frame>{{Frame::Reset, 4, {}}, {Frame::End, 4, {}}}))
            << meta;
    // "~" resolves inside TempHome, and size counts the 10 bytes of "body bytes".
    auto w = ba::dispatch_request(5, R"({"op":"fs_write","path":"~/a.txt"})", "body bytes", path_env());
    EXPECT_EQ(w, (std::vector<Frame>{{Frame::Data, 5, R"({"ok":true,"size":10})"}, {Frame::End, 5, {}}}));
    auto r = ba::dispatch_request(6, R"({"op":"fs_read","path":"~/a.txt"})", "", path_env());
    EXPECT_EQ(r,
              (std::vector<Frame>{
                  {Frame::Data, 6, R"({"ok":true,"size":10})"}, {Frame::Data, 6, "body bytes"}, {Frame::End, 6, {}}}));
    auto c = ba::dispatch_request(8, R"({"op":"run_command","command":"echo hi"})", "", path_env());
    EXPECT_EQ(c[0].payload, R"({"code":0,"stderr":"","stdout":"hi\n"})");
    EXPECT_TRUE(ba::op_reads_body("write_file"));
    EXPECT_FALSE(ba::op_reads_body("fs_read"));
}

}  // namespace
