// The tunnel frame codec and the pure helpers of the domain tunnels.
#include <gtest/gtest.h>

#include "domains/frames.hpp"
#include "domains/lifecycle.hpp"
#include "domains/tunnel.hpp"

namespace {

using vantelle_server::domains::Bytes;
using vantelle_server::domains::ControlPacket;
namespace domains = vantelle_server::domains;

// Each int is cast to uint8_t, so only its low 8 bits are kept.
Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(std::uint8_t(b));
    return out;
}

// Frame layout is a tag byte, then the id as 8 little-endian bytes, then `extra` filler bytes of
// 0xAB. For example, header(1, 42, 5) is 14 bytes: 1, 42, seven zeros, then five 0xAB.
Bytes header(int tag, std::uint64_t id, std::size_t extra = 0) {
    Bytes out(9 + extra, 0xAB);
    out[0] = std::uint8_t(tag);
    for (int i = 0; i < 8; ++i) out[1 + i] = std::uint8_t(id >> (8 * i));
    return out;
}

// A single byte of tag 5 is accepted, but any other tag needs all 9 header bytes. So bytes({9})
// reports its length rather than its tag. Tags outside 1..5 are reported as two lowercase hex
// digits.
TEST(TunnelFrames, DecodeErrorsCarryTheirTexts) {
    struct Case {
        Bytes in;
        std::string error;
    } cases[] = {
        {{}, "empty packet"},
        {bytes({1, 0, 0, 0, 0, 0, 0, 0}), "packet too short: 8"},
        {bytes({9}), "packet too short: 1"},
        {header(0, 1), "unknown tag: 0x00"},
        {header(6, 1), "unknown tag: 0x06"},
        {header(0xff, 1, 3), "unknown tag: 0xff"},
    };
    for (const auto& c : cases) {
        auto r = ControlPacket::decode(c.in);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// KeepAlive accepts one byte, or a full header whose id is ignored. Open, End and Reset take the
// id and ignore trailing bytes. Data keeps trailing bytes as its payload, which may be empty.
TEST(TunnelFrames, DecodeAcceptsEveryTag) {
    struct Case {
        Bytes in;
        ControlPacket out;
    } cases[] = {
        {bytes({5}), {ControlPacket::KeepAlive{}}},
        {header(5, 77), {ControlPacket::KeepAlive{}}},
        {header(1, 0), {ControlPacket::Open{0}}},
        {header(1, 42, 5), {ControlPacket::Open{42}}},  // extra bytes ignored
        {header(3, 7, 2), {ControlPacket::End{7}}},
        {header(4, ~0ull, 1), {ControlPacket::Reset{~0ull}}},
        {header(2, 9), {ControlPacket::Data{9, {}}}},
        {header(2, 9, 3), {ControlPacket::Data{9, bytes({0xAB, 0xAB, 0xAB})}}},
    };
    for (const auto& c : cases) {
        auto r = ControlPacket::decode(c.in);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.out);
    }
}

// Encoding always writes the 9-byte header, with a zero id for KeepAlive. Id 0x0102 comes out low
// byte first, as 2, 1. encode_data gives the same bytes as encoding a Data packet.
TEST(TunnelFrames, EncodeIsLittleEndianAndRoundTrips) {
    EXPECT_EQ(ControlPacket{ControlPacket::Open{1}}.encode(), bytes({1, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ControlPacket{ControlPacket::KeepAlive{}}.encode(), bytes({5, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ((ControlPacket{ControlPacket::Data{0x0102, bytes({7, 8})}}.encode()),
              bytes({2, 2, 1, 0, 0, 0, 0, 0, 0, 7, 8}));
    EXPECT_EQ(domains::encode_data(0x0102, bytes({7, 8})), bytes({2, 2, 1, 0, 0, 0, 0, 0, 0, 7, 8}));
    for (const ControlPacket& p :
         {ControlPacket{ControlPacket::Open{0x1122334455667788}},
          ControlPacket{ControlPacket::Data{3, bytes({0, 1, 2, 255})}}, ControlPacket{ControlPacket::Data{3, {}}},
          ControlPacket{ControlPacket::End{1}}, ControlPacket{ControlPacket::Reset{~0ull}},
          ControlPacket{ControlPacket::KeepAlive{}}}) {
        auto encoded = p.encode();
        auto back = ControlPacket::decode(encoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
    }
}

// The key is the hex of the id's 8 little-endian bytes. So 258 = 0x0102 gives "02" then "01" then
// zeros.
TEST(TunnelHelpers, StreamKeyIsWireOrderHex) {
    EXPECT_EQ(domains::stream_key(1), "0100000000000000");
    EXPECT_EQ(domains::stream_key(258), "0201000000000000");
    EXPECT_EQ(domains::stream_key(0xfedcba9876543210), "1032547698badcfe");
}

TEST(TunnelHelpers, TunnelServerFromBackendUrl) {
    const std::string pub(domains::PUBLIC_TUNNEL_URL);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"http://localhost:9400/", "ws://localhost:9500"},
        {"http://localhost:9400", "ws://localhost:9500"},
        {"https://localhost", "wss://localhost:9500"},
        {"http://127.0.0.1:8080/api", "ws://127.0.0.1:8080"},
        {"localhost", "ws://localhost:9500"},
        {"http://localhost:", "ws://localhost:"},
        {"http://127.0.0.1:9400///", "ws://127.0.0.1:9500"},
        {"https://api.vantelle.ai", pub},
        {"http://localhost.evil:9400", pub},
        {"http://:9400", pub},
        {"", pub},
    };
    for (const auto& c : cases) EXPECT_EQ(domains::derive_domains_ws_url(c.in), c.out) << c.in;
}

// A label without a dot gets DOMAIN_SUFFIX appended. Dotted names pass through unchanged, and an
// empty label gives the bare suffix.
TEST(TunnelHelpers, DisplayDomain) {
    EXPECT_EQ(domains::display_domain("shop"), "shop" + std::string(domains::DOMAIN_SUFFIX));
    EXPECT_EQ(domains::display_domain("shop.example.com"), "shop.example.com");
    EXPECT_EQ(domains::display_domain(""), std::string(domains::DOMAIN_SUFFIX));
}

// The delay doubles from 2 s at attempt 1 and is held at 60 from attempt 6 on, where 2^6 = 64
// would pass the cap.
TEST(TunnelHelpers, ReconnectDelays) {
    std::vector<std::uint32_t> got;
    for (std::uint32_t n = 1; n <= 10; ++n) got.push_back(domains::reconnect_delay_secs(n));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 4, 8, 16, 32, 60, 60, 60, 60, 60}));
}

// A missing subdomain reads as "unknown". Non-JSON or a missing token is a 500. A port that is
// missing, negative or not an integer is a 400, and a port above 65535 is a separate 400.
TEST(TunnelHelpers, TunnelGrantFromBackendAnswer) {
    auto ok = domains::read_tunnel_grant(R"({"tunnel_token":"t","local_port":8080,"subdomain":"shop"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->token, "t");
    EXPECT_EQ(ok->local_port, 8080);
    EXPECT_EQ(ok->subdomain, "shop");
    auto unknown = domains::read_tunnel_grant(R"({"tunnel_token":"t","local_port":1})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->subdomain, "unknown");
    struct Case {
        const char* body;
        unsigned status;
        const char* error;
    } refusals[] = {
        {"not json", 500, "backend did not return a tunnel token"},
        {R"({"local_port":1})", 500, "backend did not return a tunnel token"},
        {R"({"tunnel_token":"t"})", 400, "no port assigned to this domain"},
        {R"({"tunnel_token":"t","local_port":-1})", 400, "no port assigned to this domain"},
        {R"({"tunnel_token":"t","local_port":"80"})", 400, "no port assigned to this domain"},
        // Never cut to 16 bits (70000 would become 4464).
        {R"({"tunnel_token":"t","local_port":70000})", 400, "assigned port is out of range"},
    };
    for (const auto& c : refusals) {
        auto r = domains::read_tunnel_grant(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().status, c.status) << c.body;
        EXPECT_EQ(r.error().error, c.error) << c.body;
    }
}

}  // namespace
