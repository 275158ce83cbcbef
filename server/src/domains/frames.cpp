/*
 * Implements the shared stream-frame header and the domain tunnel's control packets built on it.
 * `split` checks a received message and borrows its payload, `encode` writes tag, little-endian id
 * and payload into one buffer, and `stream_key` turns an id into a hex map key. `ControlPacket`
 * maps each variant alternative to a tag and back through these functions, so `encode` and
 * `decode` must agree on the tag values and on KeepAlive being the only bare tag.
 */
#include "domains/frames.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantelle_server::stream_frame {

std::expected<Split, SplitError> split(std::span<const std::uint8_t> b, std::span<const std::uint8_t> bare_tags) {
    if (b.empty()) return std::unexpected(SplitError::Empty);
    // A bare tag returns before the length check, so a one-byte keepalive is accepted with id 0
    // and an empty payload, and any bytes after it are ignored.
    if (std::find(bare_tags.begin(), bare_tags.end(), b[0]) != bare_tags.end()) return Split{b[0], 0, {}};
    if (b.size() < HEADER_SIZE) return std::unexpected(SplitError::TooShort);
    std::uint64_t id = 0;
    // Little-endian: byte 1 is the lowest id byte, so bytes 01 00 00 00 00 00 00 00 give id 1.
    for (int i = 0; i < 8; ++i) id |= std::uint64_t(b[1 + i]) << (8 * i);
    return Split{b[0], id, b.subspan(HEADER_SIZE)};
}

Bytes encode(std::uint8_t tag, std::uint64_t id, std::span<const std::uint8_t> payload) {
    // Sized once to header plus payload and zero-filled, so an empty payload yields exactly nine
    // bytes.
    Bytes out(HEADER_SIZE + payload.size());
    out[0] = tag;
    for (int i = 0; i < 8; ++i) out[1 + i] = std::uint8_t(id >> (8 * i));
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), out.begin() + HEADER_SIZE);
    return out;
}

std::string stream_key(std::span<const std::uint8_t, 8> id_bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 8; ++i) {
        // High nibble first: byte 0x1f becomes "1f".
        out[2 * i] = digits[id_bytes[i] >> 4];
        out[2 * i + 1] = digits[id_bytes[i] & 15];
    }
    return out;
}

std::string stream_key(std::uint64_t id) {
    std::uint8_t bytes[8];
    // Puts the id in wire order first, so id 1 gives the key "0100000000000000" and not
    // "0000000000000001".
    for (int i = 0; i < 8; ++i) bytes[i] = std::uint8_t(id >> (8 * i));
    return stream_key(std::span<const std::uint8_t, 8>(bytes, 8));
}

}  // namespace vantelle_server::stream_frame

namespace vantelle_server::domains {

namespace {

enum : std::uint8_t { TAG_OPEN = 1, TAG_DATA = 2, TAG_END = 3, TAG_RESET = 4, TAG_KEEPALIVE = 5 };
constexpr std::uint8_t BARE_TAGS[] = {TAG_KEEPALIVE};

}  // namespace

Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload) {
    return stream_frame::encode(TAG_DATA, id, payload);
}

Bytes ControlPacket::encode() const {
    struct Visitor {
        Bytes operator()(const Open& p) const { return stream_frame::encode(TAG_OPEN, p.id); }
        Bytes operator()(const Data& p) const { return encode_data(p.id, p.payload); }
        Bytes operator()(const End& p) const { return stream_frame::encode(TAG_END, p.id); }
        Bytes operator()(const Reset& p) const { return stream_frame::encode(TAG_RESET, p.id); }
        // Sent as a full nine-byte frame with id 0, although decode accepts a keepalive from one
        // byte.
        Bytes operator()(const KeepAlive&) const { return stream_frame::encode(TAG_KEEPALIVE, 0); }
    };
    return std::visit(Visitor{}, value);
}

std::expected<ControlPacket, std::string> ControlPacket::decode(std::span<const std::uint8_t> b) {
    auto f = stream_frame::split(b, BARE_TAGS);
    if (!f) {
        if (f.error() == stream_frame::SplitError::Empty) return std::unexpected(std::string("empty packet"));
        return std::unexpected(fmt::format("packet too short: {}", b.size()));
    }
    switch (f->tag) {
        case TAG_KEEPALIVE: return ControlPacket{KeepAlive{}};
        case TAG_OPEN: return ControlPacket{Open{f->id}};
        // Copies the payload, because `split` only borrows `b`.
        case TAG_DATA: return ControlPacket{Data{f->id, Bytes(f->payload.begin(), f->payload.end())}};
        case TAG_END: return ControlPacket{End{f->id}};
        case TAG_RESET: return ControlPacket{Reset{f->id}};
        // Reached only after the nine-byte check, so a short message with an unknown tag reports
        // "packet too short" instead.
        default: return std::unexpected(fmt::format("unknown tag: 0x{:02x}", f->tag));
    }
}

std::string stream_key(std::uint64_t id) { return stream_frame::stream_key(id); }

}  // namespace vantelle_server::domains
