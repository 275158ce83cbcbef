/*
 * Parses and builds RFC 6455 frames and handles the server side of the upgrade handshake.
 * `parse_frame` works on a possibly incomplete byte run. It checks the header as soon as its bytes
 * are present and returns NeedMore until the whole frame is there; the caller then erases
 * `consumed` bytes. `encode_frame` picks the shortest length form. `check_upgrade` validates the
 * request headers, and `accept_upgrade` relies on that check having passed before it builds the
 * 101 reply.
 */
#include "http/ws_frame.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace vantelle_server::http {
namespace {

// Matches a token inside a comma-separated header value, trimming spaces and tabs and ignoring
// case; e.g. "keep-alive, Upgrade" contains "upgrade". A missing header never matches.
bool header_has_token(const Request& r, std::string_view name, std::string_view token) {
    const std::string* v = r.header(name);
    if (!v) return false;
    std::string_view rest = *v;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (iequals(item, token)) return true;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return false;
}

// Accepts data opcodes 0–2 (continuation, text, binary) and control opcodes 8–10 (close, ping,
// pong).
bool known_opcode(std::uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

}  // namespace

WsParse parse_frame(std::string_view bytes, bool require_mask, std::size_t max_payload) {
    WsParse out;
    // Under two bytes the header is unknown: NeedMore with `consumed` 0.
    if (bytes.size() < 2) return out;
    auto b0 = static_cast<std::uint8_t>(bytes[0]);
    auto b1 = static_cast<std::uint8_t>(bytes[1]);
    // Returns a copy of `out` marked Error, so each check can return it directly.
    auto fail = [&](std::string why) {
        out.status = WsParse::Error;
        out.error = std::move(why);
        return out;
    };
    // Header checks run before the extended length and payload arrive, so a bad frame fails on its
    // first two bytes.
    if (b0 & 0x70) return fail("reserved bits set");
    std::uint8_t op = b0 & 0x0f;
    if (!known_opcode(op)) return fail("invalid opcode");
    bool masked = b1 & 0x80;
    if (require_mask && !masked) return fail("unmasked client frame");
    std::uint64_t len = b1 & 0x7f;
    std::size_t pos = 2;
    // Length 126 means a 16-bit big-endian length follows; e.g. bytes 0x01 0x2C give 300. Length
    // 127 means a 64-bit one.
    if (len == 126) {
        if (bytes.size() < 4) return out;
        len = (std::uint64_t(std::uint8_t(bytes[2])) << 8) | std::uint8_t(bytes[3]);
        pos = 4;
    } else if (len == 127) {
        if (bytes.size() < 10) return out;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | std::uint8_t(bytes[i]);
        pos = 10;
    }
    bool control = op >= 8;
    // Control frames must carry at most 125 bytes and must not be fragmented.
    if (control && (len > 125 || !(b0 & 0x80))) return fail("invalid control frame");
    // Checked before waiting for the payload, so an oversized frame fails without its bytes being
    // buffered.
    if (len > max_payload) return fail("frame too large");
    std::array<std::uint8_t, 4> key{};
    if (masked) {
        // The 4-byte mask key follows the length; NeedMore until it is present.
        if (bytes.size() < pos + 4) return out;
        for (int i = 0; i < 4; ++i) key[i] = std::uint8_t(bytes[pos + i]);
        pos += 4;
    }
    if (bytes.size() < pos + len) return out;
    out.frame.fin = b0 & 0x80;
    out.frame.opcode = static_cast<WsOpcode>(op);
    out.frame.payload.assign(bytes.substr(pos, len));
    if (masked)
        for (std::size_t i = 0; i < out.frame.payload.size(); ++i) out.frame.payload[i] ^= char(key[i % 4]);
    // Counts the header, the key and the payload, so the caller erases exactly one frame.
    out.consumed = pos + len;
    out.status = WsParse::Done;
    return out;
}

std::string encode_frame(WsOpcode opcode, std::string_view payload, bool fin,
                         std::optional<std::array<std::uint8_t, 4>> mask) {
    std::string out;
    // 14 is the longest header: 2 base bytes, 8 length bytes and a 4-byte mask key.
    out.reserve(payload.size() + 14);
    out.push_back(char((fin ? 0x80 : 0) | std::uint8_t(opcode)));
    std::uint8_t m = mask ? 0x80 : 0;
    // Lengths below 126 fit in the second byte, up to 65535 use two extra bytes, larger ones
    // eight. E.g. 300 is written as 0x7E 0x01 0x2C.
    if (payload.size() < 126) {
        out.push_back(char(m | payload.size()));
    } else if (payload.size() <= 0xffff) {
        out.push_back(char(m | 126));
        out.push_back(char(payload.size() >> 8));
        out.push_back(char(payload.size() & 0xff));
    } else {
        out.push_back(char(m | 127));
        for (int i = 7; i >= 0; --i) out.push_back(char((std::uint64_t(payload.size()) >> (8 * i)) & 0xff));
    }
    if (mask) {
        // The key precedes the masked payload, as the frame layout requires.
        out.append(reinterpret_cast<const char*>(mask->data()), 4);
        for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(char(payload[i] ^ (*mask)[i % 4]));
    } else {
        out.append(payload);
    }
    return out;
}

std::string websocket_accept_key(std::string_view client_key) {
    std::string input(client_key);
    // The fixed GUID defined by the WebSocket standard. The accept value is base64(SHA-1(key +
    // GUID)).
    input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // A 20-byte digest encodes to 28 base64 characters; one more byte holds the terminator that
    // EVP_EncodeBlock writes and does not count in `n`.
    unsigned char b64[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(b64), std::size_t(n));
}

Outcome<void> check_upgrade(const Request& r) {
    if (!header_has_token(r, "upgrade", "websocket"))
        return failure(400, "No WebSocket Upgrade header found", Error::Form::Text);
    if (!header_has_token(r, "connection", "upgrade")) return failure(400, "No Connection upgrade", Error::Form::Text);
    const std::string* version = r.header("sec-websocket-version");
    if (!version) return failure(400, "WebSocket version header is required", Error::Form::Text);
    // Versions 13, 8 and 7 are accepted; any other value is refused.
    if (*version != "13" && *version != "8" && *version != "7")
        return failure(400, "Unsupported WebSocket version", Error::Form::Text);
    const std::string* key = r.header("sec-websocket-key");
    if (!key || key->empty()) return failure(400, "Handshake error", Error::Form::Text);
    return {};
}

Response accept_upgrade(const Request& request, UpgradeTask task) {
    Response r = Response::empty(101);
    r.headers.push_back({"upgrade", "websocket"});
    r.headers.push_back({"connection", "upgrade"});
    // Dereferenced without a null check, so this must only run after `check_upgrade` accepted the
    // request.
    r.headers.push_back({"sec-websocket-accept", websocket_accept_key(*request.header("sec-websocket-key"))});
    // The task rides on the response and runs on the connection after the 101 is written.
    r.upgrade = std::make_shared<Upgrade>(Upgrade{std::move(task)});
    return r;
}

}  // namespace vantelle_server::http
