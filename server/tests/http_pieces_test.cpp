// The transport-free pieces of the local API: route matching, body reading,
// the loopback guard and WebSocket frames.
#include <gtest/gtest.h>

#include <zstd.h>

#include <boost/asio/awaitable.hpp>

#include "http/body.hpp"
#include "http/local_guard.hpp"
#include "http/router.hpp"
#include "http/ws_frame.hpp"

using namespace vantelle_server::http;

namespace {

// Makes a handler whose reply text is n. The tests only compare handler addresses, so the reply
// itself is never read.
Handler tagged(int n) {
    return [n](Request&, const vantelle_server::AppData&) -> boost::asio::awaitable<Reply> {
        co_return Response::text(200, std::to_string(n));
    };
}

// Which route (by registration number) takes the request, 0 for none.
int route_of(const Router& r, const std::vector<const Handler*>& order, Method m, const std::string& path,
             std::vector<std::pair<std::string, std::string>>* params = nullptr) {
    Request req = Request::make(m, path);
    const Handler* h = r.match(req);
    if (params) *params = req.params;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == h) return int(i) + 1;
    return 0;
}

}  // namespace

TEST(RouterTest, FirstMatchOneSegmentParamsTailAndNoMethodFallback) {
    Router r;
    r.add(Method::Get, "/api/feeds/news/status", tagged(1));      // 1
    r.add(Method::Get, "/api/feeds/news/{id}", tagged(2));        // 2
    r.add(Method::Post, "/api/feeds/news/subscribe", tagged(3));  // 3
    r.add(Method::Get, "/api/settings", tagged(4));               // 4
    r.add(Method::Post, "/api/domains/{id}/assign", tagged(5));   // 5
    r.add(MethodMatch::any(), "/api/{tail:.*}", tagged(6));       // 6
    // Handlers are identified by their address inside the router: one known request each.
    std::vector<const Handler*> order;
    auto addr = [&](Method m, const std::string& p) {
        Request q = Request::make(m, p);
        return r.match(q);
    };
    // Each probe request can reach only the intended route. DELETE /api/anything matches nothing
    // but the catch-all, which fixes route 6's address.
    order = {addr(Method::Get, "/api/feeds/news/status"),     addr(Method::Get, "/api/feeds/news/7"),
             addr(Method::Post, "/api/feeds/news/subscribe"), addr(Method::Get, "/api/settings"),
             addr(Method::Post, "/api/domains/x/assign"),     addr(Method::Delete, "/api/anything")};

    struct Case {
        Method m;
        std::string path;
        int route;
    } cases[] = {
        {Method::Get, "/api/feeds/news/status", 1},
        {Method::Get, "/api/feeds/news/subscribe", 2},  // {id} takes "subscribe" for GET
        {Method::Post, "/api/feeds/news/subscribe", 3},
        {Method::Get, "/api/feeds/news/a/b", 6},  // {id} is one segment only
        {Method::Get, "/api/feeds/news/", 6},     // and never empty
        {Method::Put, "/api/settings", 6},        // wrong method goes on to later routes
        {Method::Get, "/api/settings/", 6},       // no trailing-slash folding
        {Method::Get, "/API/settings", 0},        // no case folding
        {Method::Post, "/api/domains/d1/assign", 5},
        {Method::Get, "/api/domains/d1/assign", 6},
        {Method::Get, "/api/", 6},  // empty tail
        {Method::Get, "/other", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(route_of(r, order, c.m, c.path), c.route) << c.path;

    std::vector<std::pair<std::string, std::string>> params;
    route_of(r, order, Method::Get, "/api/a/b/c", &params);
    ASSERT_EQ(params.size(), 1u);
    // The tail parameter takes everything after "/api/", slashes included.
    EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"tail", "a/b/c"}));
    route_of(r, order, Method::Post, "/api/domains/d%201/assign", &params);
    // Parameters are kept as they appear in the path, so "%20" is not decoded.
    EXPECT_EQ(params[0].second, "d%201");
}

TEST(RouterTest, WithoutCatchAllAWrongMethodFindsNothing) {
    Router r;
    r.add(Method::Get, "/api/settings", tagged(1));
    r.add(Method::Post, "/api/settings", tagged(2));
    Request put = Request::make(Method::Put, "/api/settings");
    EXPECT_EQ(r.match(put), nullptr);
    Request health = Request::make(Method::Get, "/api/health/");
    EXPECT_EQ(r.match(health), nullptr);
}

namespace {
Request post_body(std::string body, std::vector<Header> headers) {
    Request r = Request::make(Method::Post, "/api/x");
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}
std::string zstd(std::string_view plain) {
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    // The buffer is sized by ZSTD_compressBound and then cut to the length ZSTD_compress returns,
    // at compression level 3.
    out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
    return out;
}
struct Rec {
    std::string name;
};
// Declares "name" as Rec's only JSON field. The error texts below name that field when it is
// missing or repeated.
QU_JSON_RECORD(Rec, field("name", &Rec::name))
}  // namespace

TEST(BodyTest, ContentTypeSizeAndDeserializeRefusals) {
    struct Case {
        std::vector<Header> headers;
        std::string body;
        unsigned status;
        std::string text;  // empty: accepted
    } cases[] = {
        {{}, R"({"name":"a"})", 400, "Content type error"},
        {{{"Content-Type", "text/plain"}}, R"({"name":"a"})", 400, "Content type error"},
        {{{"Content-Type", "application/json"}}, R"({"name":"a"})", 200, ""},
        {{{"content-type", "Application/JSON; charset=utf-8"}}, R"({"name":"a"})", 200, ""},
        {{{"Content-Type", "application/problem+json"}}, R"({"name":"a"})", 200, ""},
        {{{"Content-Type", "application/jsonx"}}, R"({"name":"a"})", 400, "Content type error"},
        {{{"Content-Type", "application/json"}},
         R"({})",
         400,
         "Json deserialize error: missing field `name` at line 1 column 2"},
        {{{"Content-Type", "application/json"}},
         R"({"name":"a","name":"b"})",
         400,
         "Json deserialize error: duplicate field `name` at line 1 column "},
    };
    for (const auto& c : cases) {
        auto got = json_body<Rec>(post_body(c.body, c.headers));
        if (c.text.empty()) {
            ASSERT_TRUE(got.has_value()) << c.body;
            EXPECT_EQ(got->name, "a");
        } else {
            ASSERT_FALSE(got.has_value()) << c.body;
            EXPECT_EQ(got.error().status, c.status);
            // A prefix check is used because the duplicate-field message is only fixed up to
            // "column ". The content type of every refusal is checked too.
            EXPECT_TRUE(to_response(got.error()).body.starts_with(c.text)) << to_response(got.error()).body;
            EXPECT_EQ(*to_response(got.error()).header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(BodyTest, OversizeBodiesAnswer413WithTheLimit) {
    Request declared = post_body("", {{"Content-Type", "application/json"}});
    declared.body_state = BodyState::DeclaredTooLarge;
    // 3,000,000 bytes is above the 2,097,152-byte (2 MiB) limit quoted in the message.
    declared.declared_length = 3'000'000;
    auto a = json_body<Rec>(declared);
    EXPECT_EQ(a.error().status, 413u);
    EXPECT_EQ(to_response(a.error()).body,
              "JSON payload (3000000 bytes) is larger than allowed (limit: 2097152 bytes).");

    Request streamed = post_body("", {{"Content-Type", "application/json"}});
    streamed.body_state = BodyState::Overflow;
    auto b = json_body<Rec>(streamed);
    EXPECT_EQ(b.error().status, 413u);
    EXPECT_EQ(to_response(b.error()).body, "JSON payload has exceeded limit (2097152 bytes).");

    // The content type is looked at first.
    Request untyped = declared;
    untyped.headers.clear();
    EXPECT_EQ(to_response(json_body<Rec>(untyped).error()).body, "Content type error");
}

TEST(BodyTest, ZstdBodiesAreDecodedAndBadOnesRefusedWith400) {
    std::vector<Header> h{{"Content-Type", "application/json"}, {"Content-Encoding", "zstd"}};
    auto ok = json_body<Rec>(post_body(zstd(R"({"name":"a"})"), h));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->name, "a");

    auto garbage = json_body<Rec>(post_body("not zstd at all", h));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().status, 400u);
    EXPECT_TRUE(
        to_response(garbage.error()).body.starts_with("Error that occur during reading payload: malformed zstd body"))
        << to_response(garbage.error()).body;

    std::string frame = zstd(R"({"name":"a"})");
    auto truncated = json_body<Rec>(post_body(frame.substr(0, frame.size() - 3), h));
    EXPECT_EQ(truncated.error().status, 400u);

    // A small body that decodes past the limit is stopped, not inflated.
    std::string big(BODY_LIMIT + 1, ' ');
    std::string bomb = zstd(big);
    EXPECT_LT(bomb.size(), 10'000u);
    auto refused = json_body<Rec>(post_body(bomb, h));
    EXPECT_EQ(refused.error().status, 400u);
    EXPECT_NE(to_response(refused.error()).body.find("larger than allowed after decoding"), std::string::npos);

    // Exactly at the limit is fine (blank padding around a record).
    std::string at_limit = R"({"name":"a"})";
    // resize pads the record with spaces to exactly BODY_LIMIT bytes. That still parses, so the
    // limit is inclusive.
    at_limit.resize(BODY_LIMIT, ' ');
    EXPECT_TRUE(json_body<Rec>(post_body(zstd(at_limit), h)).has_value());

    // Any encoding other than zstd, here "br", is refused with 400.
    auto other = json_body<Rec>(post_body("x", {{"Content-Type", "application/json"}, {"Content-Encoding", "br"}}));
    EXPECT_EQ(other.error().status, 400u);
}

TEST(LocalGuardTest, HostMustNameLoopbackWithTheListenersPort) {
    struct Case {
        std::string host;
        bool ok;
    } cases[] = {
        {"127.0.0.1:9300", true},
        {"localhost:9300", true},
        {"LocalHost:9300", true},
        {"[::1]:9300", true},
        {"127.1.2.3:9300", true},
        {"127.0.0.1:9301", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"evil.example:9300", false},
        {"10.0.0.1:9300", false},
        {"0.0.0.0:9300", false},
        {"127.0.0.1.evil.example:9300", false},
        {"localhost.:9300", false},
        {"[::2]:9300", false},
        {"127.0.0.1:09300x", false},
        {":9300", false},
        {"", false},
    };
    // Every host is checked against listener port 9300. A missing port, a different port, a
    // non-loopback name or a suffixed name is refused.
    for (const auto& c : cases) EXPECT_EQ(host_header_allowed(c.host, 9300), c.ok) << c.host;
}

TEST(LocalGuardTest, OriginMustBeALoopbackOrigin) {
    struct Case {
        std::string origin;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:9300", true},
        {"http://localhost:3000", true},
        {"https://localhost", true},
        {"http://[::1]:8080", true},
        {"null", false},
        {"http://evil.example", false},
        {"https://127.0.0.1.nip.io", false},
        {"http://localhost.evil.example", false},
        {"http://user@localhost", false},
        {"file://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin), c.ok) << c.origin;
}

TEST(LocalGuardTest, RefusalIs403JsonAndAbsentOriginPasses) {
    Request r = Request::make(Method::Get, "/api/health");
    r.local_port = 9300;
    r.headers = {{"Host", "127.0.0.1:9300"}};
    EXPECT_TRUE(refuse_non_local(r).has_value());
    r.headers.push_back({"Origin", "https://evil.example"});
    auto guarded = refuse_non_local(r);
    ASSERT_FALSE(guarded.has_value());
    Response refused = to_response(guarded.error());
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(*refused.header("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(refused.body).at("error"), "forbidden: cross-origin requests are not accepted");
    Request no_host = Request::make(Method::Get, "/api/health");
    no_host.local_port = 9300;
    EXPECT_EQ(refuse_non_local(no_host).error().status, 403u);
}

TEST(WsFrameTest, AcceptKeyMatchesTheRfcExample) {
    // The accept key is derived from the client's Sec-WebSocket-Key. One fixed input-and-output
    // pair pins that derivation.
    EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrameTest, MaskedClientFramesOfEverySizeRoundTrip) {
    std::array<std::uint8_t, 4> mask{0x37, 0xfa, 0x21, 0x3d};
    // RFC 6455 5.7: a masked "Hello".
    EXPECT_EQ(encode_frame(WsOpcode::Text, "Hello", true, mask),
              std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
    // The sizes sit on both sides of the length-field boundaries at 125/126 and 65535/65536, so
    // every length encoding is exercised.
    for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
        std::string payload(n, 'x');
        std::string bytes = encode_frame(WsOpcode::Binary, payload, false, mask);
        // The true argument requires masked frames, as client frames are. The 1 MiB limit allows
        // the largest payload here.
        auto p = parse_frame(bytes, true, 1 << 20);
        ASSERT_EQ(p.status, WsParse::Done) << n;
        EXPECT_EQ(p.consumed, bytes.size());
        EXPECT_EQ(p.frame.payload, payload);
        EXPECT_FALSE(p.frame.fin);
        EXPECT_EQ(p.frame.opcode, WsOpcode::Binary);
        // One byte short of a whole frame must give NeedMore, not Error.
        EXPECT_EQ(parse_frame(std::string_view(bytes).substr(0, bytes.size() - 1), true, 1 << 20).status,
                  WsParse::NeedMore);
    }
}

// Each case breaks one rule: an unmasked frame, a reserved bit set, an unassigned opcode, a
// control frame over 125 bytes, a fragmented control frame, and a payload above WS_MAX_FRAME.
TEST(WsFrameTest, ProtocolErrorsAreReported) {
    std::array<std::uint8_t, 4> mask{1, 2, 3, 4};
    EXPECT_EQ(parse_frame(encode_frame(WsOpcode::Text, "x"), true).status, WsParse::Error);  // unmasked
    std::string rsv = encode_frame(WsOpcode::Text, "x", true, mask);
    rsv[0] = char(rsv[0] | 0x40);
    EXPECT_EQ(parse_frame(rsv, true).status, WsParse::Error);
    std::string bad_op = encode_frame(WsOpcode::Text, "x", true, mask);
    bad_op[0] = char(0x83);
    EXPECT_EQ(parse_frame(bad_op, true).status, WsParse::Error);
    EXPECT_EQ(parse_frame(encode_frame(WsOpcode::Ping, std::string(126, 'p'), true, mask), true).status,
              WsParse::Error);
    EXPECT_EQ(parse_frame(encode_frame(WsOpcode::Ping, "p", false, mask), true).status, WsParse::Error);
    EXPECT_EQ(parse_frame(encode_frame(WsOpcode::Text, std::string(WS_MAX_FRAME + 1, 'a'), true, mask), true).status,
              WsParse::Error);
}

TEST(WsFrameTest, UpgradeChecks) {
    Request r = Request::make(Method::Get, "/ws/ui");
    // A Connection header that lists several tokens is accepted as long as one of them is Upgrade.
    r.headers = {{"Upgrade", "websocket"},
                 {"Connection", "keep-alive, Upgrade"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    EXPECT_TRUE(check_upgrade(r).has_value());
    // Removing any one of the four required headers turns the accepted handshake into a 400
    // refusal.
    for (const char* drop : {"Upgrade", "Connection", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}) {
        Request missing = r;
        std::erase_if(missing.headers, [&](const Header& h) { return h.name == drop; });
        auto refusal = check_upgrade(missing);
        ASSERT_FALSE(refusal.has_value()) << drop;
        EXPECT_EQ(to_response(refusal.error()).status, 400u);
    }
}
