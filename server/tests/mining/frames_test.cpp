// The mining frame codec and the pure helpers of the mining client.
#include <gtest/gtest.h>

#include "mining/client.hpp"
#include "mining/frames.hpp"
#include "mining/job.hpp"
#include "mining/routes.hpp"

namespace {

namespace mining = vantelle_server::mining;
using mining::Bytes;
using mining::ControlPacket;

// Builds a raw packet by hand: one tag byte, then the id as eight bytes with the least significant
// byte first, then the payload bytes unchanged. For example, id 258 gives 02 01 00 00 00 00 00 00.
Bytes header(int tag, std::uint64_t id, std::string_view payload = {}) {
    Bytes out(9);
    out[0] = std::uint8_t(tag);
    for (int i = 0; i < 8; ++i) out[1 + i] = std::uint8_t(id >> (8 * i));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Each refused input must fail with exactly its text. Bytes{1,0,...} is a tag plus seven id bytes,
// eight in all, so it is reported as "too short: 8". A lone tag 9 is "too short: 1", while a lone
// Ping or Pong tag decodes (see the next test). Unknown tags are printed as two hex digits, and a
// Cancel payload that is not valid UTF-8 ("\xff", or "\xc3" cut short) is refused.
TEST(MiningFrames, DecodeErrorsCarryTheirTexts) {
    struct Case {
        Bytes in;
        std::string error;
    } cases[] = {
        {{}, "empty packet"},
        {Bytes{1, 0, 0, 0, 0, 0, 0, 0}, "packet too short: 8"},
        {Bytes{9}, "packet too short: 1"},
        {header(0, 1), "unknown tag: 0x00"},
        {header(9, 1), "unknown tag: 0x09"},
        {header(7, 0, "\xff"), "cancel packet has invalid request id"},
        {header(7, 0, "a\xc3"), "cancel packet has invalid request id"},
    };
    for (const auto& c : cases) {
        auto r = ControlPacket::decode(c.in);
        // ASSERT stops at the first input that decodes when it should not, and prints the text
        // that was expected.
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // An InFlight payload must be a JSON array of strings and nothing else. An empty payload,
    // numbers, an object, trailing text, mixed types and a bare string all fail. Only the fixed
    // prefix of the error is checked, not the text after it.
    for (std::string_view bad : {"", "[1,2]", "{}", "[\"a\"] x", "[\"a\",3]", "\"a\""}) {
        auto r = ControlPacket::decode(header(8, 0, bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("inflight packet payload invalid: ")) << r.error();
    }
}

// Ping and Pong decode from a bare tag or with an id, and that id (99) is dropped. Open keeps its
// id but not its payload "xx". Data keeps its bytes, empty or not. Cancel takes its payload as the
// request id and ignores id 77. InFlight parses JSON with surrounding whitespace and escapes.
TEST(MiningFrames, DecodeAcceptsEveryTag) {
    struct Case {
        Bytes in;
        ControlPacket out;
    } cases[] = {
        {Bytes{5}, {ControlPacket::Ping{}}},
        {Bytes{6}, {ControlPacket::Pong{}}},
        {header(5, 99), {ControlPacket::Ping{}}},
        {header(6, 99), {ControlPacket::Pong{}}},
        {header(1, 1, "xx"), {ControlPacket::Open{1}}},
        {header(3, 2), {ControlPacket::End{2}}},
        {header(4, 3), {ControlPacket::Reset{3}}},
        {header(2, 4), {ControlPacket::Data{4, {}}}},
        {header(2, 4, "ab"), {ControlPacket::Data{4, Bytes{'a', 'b'}}}},
        {header(7, 77), {ControlPacket::Cancel{""}}},
        {header(7, 77, "req-\xc3\xa9"), {ControlPacket::Cancel{"req-\xc3\xa9"}}},
        {header(8, 5, "[]"), {ControlPacket::InFlight{}}},
        {header(8, 5, " [ \"a\" ] "), {ControlPacket::InFlight{{"a"}}}},
        {header(8, 5, "[\"a\",\"b\\n\"]"), {ControlPacket::InFlight{{"a", "b\n"}}}},
    };
    for (const auto& c : cases) {
        auto r = ControlPacket::decode(c.in);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.out);
    }
}

// Open encodes its id and no payload. Ping, Pong, Cancel and InFlight write zero in the id field.
// InFlight writes compact JSON with quotes escaped.
TEST(MiningFrames, EncodeWritesZeroIdsAndRoundTrips) {
    EXPECT_EQ(ControlPacket{ControlPacket::Open{1}}.encode(), header(1, 1));
    EXPECT_EQ(ControlPacket{ControlPacket::Ping{}}.encode(), header(5, 0));
    EXPECT_EQ(ControlPacket{ControlPacket::Pong{}}.encode(), header(6, 0));
    EXPECT_EQ(ControlPacket{ControlPacket::Cancel{"r1"}}.encode(), header(7, 0, "r1"));
    EXPECT_EQ(ControlPacket{ControlPacket::InFlight{}}.encode(), header(8, 0, "[]"));
    EXPECT_EQ((ControlPacket{ControlPacket::InFlight{{"a", "b\""}}}.encode()), header(8, 0, "[\"a\",\"b\\\"\"]"));
    // Round trips cover the largest id (~0ull), Data bytes 0 and 255, and a request id with a
    // space.
    for (const ControlPacket& p :
         {ControlPacket{ControlPacket::Open{~0ull}}, ControlPacket{ControlPacket::Data{258, Bytes{0, 255}}},
          ControlPacket{ControlPacket::End{0}}, ControlPacket{ControlPacket::Reset{5}},
          ControlPacket{ControlPacket::Ping{}}, ControlPacket{ControlPacket::Pong{}},
          ControlPacket{ControlPacket::Cancel{"x y"}}, ControlPacket{ControlPacket::InFlight{{"1", "2"}}}}) {
        auto back = ControlPacket::decode(p.encode());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
    }
}

// The id is shown as its eight little-endian bytes in hex, so 258 (0x0102) becomes "02" "01"
// followed by zeros.
TEST(MiningHelpers, StreamIdText) {
    EXPECT_EQ(mining::hex_stream_id(1), "0100000000000000");
    EXPECT_EQ(mining::hex_stream_id(258), "0201000000000000");
}

TEST(MiningHelpers, WsBaseAndUrls) {
    EXPECT_EQ(mining::derive_ws_base("https://api.example.com/"), "wss://api.example.com");
    EXPECT_EQ(mining::derive_ws_base("http://127.0.0.1:9400//"), "ws://127.0.0.1:9400");
    EXPECT_EQ(mining::derive_ws_base("api.example.com"), "ws://api.example.com");
    EXPECT_EQ(mining::derive_ws_base("HTTPS://x"), "ws://HTTPS://x");
    EXPECT_EQ(mining::derive_ws_base(""), "ws://");
    EXPECT_EQ(mining::urlencode("My Box"), "My%20Box");
    EXPECT_EQ(mining::urlencode("(a)\n\xc3\xa9-._~Zz09"), "%28a%29%0A%C3%A9-._~Zz09");
    EXPECT_EQ(mining::device_url("wss://h", "d 1", "My Box", "linux"),
              "wss://h/api/mining/device/ws?device_id=d%201&name=My%20Box&platform=linux");
}

// An absent or empty token gives no headers. A token starting with "vtl-w-", even the bare prefix,
// goes out as the vtl_web cookie. Any other token goes out as a Bearer Authorization header.
TEST(MiningHelpers, HandshakeCredentials) {
    using H = quorral_utils::http::HeaderList;
    EXPECT_EQ(mining::ws_auth_headers(std::nullopt), H{});
    EXPECT_EQ(mining::ws_auth_headers(""), H{});
    EXPECT_EQ(mining::ws_auth_headers("vtl-w-abc"), (H{{"cookie", "vtl_web=vtl-w-abc"}}));
    EXPECT_EQ(mining::ws_auth_headers("vtl-w-"), (H{{"cookie", "vtl_web=vtl-w-"}}));
    EXPECT_EQ(mining::ws_auth_headers("other"), (H{{"Authorization", "Bearer other"}}));
}

// Attempts 0 and 1 both wait 2 s. Attempt n then waits 2^n s up to 32 at n=5. From n=6 on, where
// 64 would exceed the cap, it waits 60.
TEST(MiningHelpers, Backoff) {
    std::vector<std::uint32_t> got;
    for (std::uint32_t n = 0; n <= 10; ++n) got.push_back(mining::device_backoff_secs(n));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60}));
}

// Strict decoding wants whole four-character groups, padding only at the end, no whitespace, and
// only the + and / alphabet. "YR==" and "YWJ=" are refused because the last character carries bits
// that the padding says are unused.
TEST(MiningHelpers, StrictBase64) {
    EXPECT_EQ(mining::decode_base64_strict(""), "");
    EXPECT_EQ(mining::decode_base64_strict("YQ=="), "a");
    EXPECT_EQ(mining::decode_base64_strict("YWI="), "ab");
    EXPECT_EQ(mining::decode_base64_strict("YWJj"), "abc");
    EXPECT_EQ(mining::decode_base64_strict("+/+/"), "\xfb\xff\xbf");
    for (const char* bad : {"YQ", "YQ=", "YR==", "YWJ=", "Y===", "YW=j", "YWJj\n", "YW-j", "=YWJ"})
        EXPECT_FALSE(mining::decode_base64_strict(bad)) << bad;
}

// The /api prefix of the path shown becomes /v1 at the endpoint. Other paths are appended to the
// base's own path, query included. A path that does not start with "/" is refused, whether empty
// or shaped to change host or port ("@evil.host", ".evil.host", ":9999"), and this holds with or
// without a port in the base.
TEST(MiningHelpers, JobUrlStaysOnTheEndpoint) {
    EXPECT_EQ(mining::job_url("http://127.0.0.1:8080", "/api/chat/completions"),
              "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(mining::job_url("http://127.0.0.1:8080", "/v1/chat/completions"),
              "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(mining::job_url("http://127.0.0.1:8080/base", "/x?y=1"), "http://127.0.0.1:8080/base/x?y=1");
    for (const char* bad : {"@evil.host/x", "", "x", ".evil.host/x", ":9999/x"})
        EXPECT_FALSE(mining::job_url("http://127.0.0.1:8080", bad)) << bad;
    EXPECT_FALSE(mining::job_url("http://127.0.0.1", ":9999/x"));
}

// The answer is true whenever the listing can't be read: no model asked for, text that isn't JSON,
// or a document with no list. Once a "data" or "models" array is found, the model must appear as
// an exact, case-sensitive "id" of an object. A non-array "data" falls through to "models".
TEST(MiningHelpers, ModelListed) {
    EXPECT_TRUE(mining::model_listed("anything", std::nullopt));
    EXPECT_TRUE(mining::model_listed("not json", "m"));
    EXPECT_TRUE(mining::model_listed(R"({"other":[]})", "m"));
    EXPECT_FALSE(mining::model_listed(R"({"data":[]})", "m"));
    EXPECT_TRUE(mining::model_listed(R"({"data":[{"id":"m"}]})", "m"));
    EXPECT_FALSE(mining::model_listed(R"({"data":[{"id":"M"}]})", "m"));
    EXPECT_TRUE(mining::model_listed(R"({"data":{},"models":[{"id":"m"}]})", "m"));
    EXPECT_FALSE(mining::model_listed(R"({"models":["m"]})", "m"));
}

// A descriptor can be read from an object, where unknown keys are ignored and content_type
// defaults to empty, or from a five-element array in positional order. Empty text, missing fields,
// a duplicated key and a wrongly typed field are refused.
TEST(MiningHelpers, JobDescriptorReading) {
    auto obj = quorral_utils::json::from_str<mining::JobDescriptor>(
        R"({"request_id":"r","method":"GET","path":"/p","body_base64":"","x":1})");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->content_type, "");
    auto arr = quorral_utils::json::from_str<mining::JobDescriptor>(R"(["r","POST","/p","text/plain","YQ=="])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->content_type, "text/plain");
    for (const char* bad : {"", "{}", R"({"request_id":"r","request_id":"s","method":"m","path":"/","body_base64":""})",
                            R"({"request_id":1,"method":"m","path":"/","body_base64":""})"})
        EXPECT_FALSE(quorral_utils::json::from_str<mining::JobDescriptor>(bad)) << bad;
}

}  // namespace
