#include "domains/frames.hpp"

#include <fmt/format.h>

namespace vantelle_server::domains {

namespace {

enum : std::uint8_t { TAG_OPEN = 1, TAG_DATA = 2, TAG_END = 3, TAG_RESET = 4, TAG_KEEPALIVE = 5 };

void put_header(std::uint8_t* out, std::uint8_t tag, std::uint64_t id) {
    out[0] = tag;
    for (int i = 0; i < 8; ++i) out[1 + i] = std::uint8_t(id >> (8 * i));
}

std::uint64_t read_id(std::span<const std::uint8_t> b) {
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= std::uint64_t(b[1 + i]) << (8 * i);
    return id;
}

Bytes header_only(std::uint8_t tag, std::uint64_t id) {
    Bytes out(HEADER_SIZE);
    put_header(out.data(), tag, id);
    return out;
}

}  // namespace

Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload) {
    Bytes out(HEADER_SIZE + payload.size());
    put_header(out.data(), TAG_DATA, id);
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), out.begin() + HEADER_SIZE);
    return out;
}

Bytes ControlPacket::encode() const {
    struct Visitor {
        Bytes operator()(const Open& p) const { return header_only(TAG_OPEN, p.id); }
        Bytes operator()(const Data& p) const { return encode_data(p.id, p.payload); }
        Bytes operator()(const End& p) const { return header_only(TAG_END, p.id); }
        Bytes operator()(const Reset& p) const { return header_only(TAG_RESET, p.id); }
        Bytes operator()(const KeepAlive&) const { return header_only(TAG_KEEPALIVE, 0); }
    };
    return std::visit(Visitor{}, value);
}

std::expected<ControlPacket, std::string> ControlPacket::decode(std::span<const std::uint8_t> b) {
    if (b.empty()) return std::unexpected(std::string("empty packet"));
    if (b[0] == TAG_KEEPALIVE) return ControlPacket{KeepAlive{}};
    if (b.size() < HEADER_SIZE) return std::unexpected(fmt::format("packet too short: {}", b.size()));
    switch (b[0]) {
        case TAG_OPEN: return ControlPacket{Open{read_id(b)}};
        case TAG_DATA: return ControlPacket{Data{read_id(b), Bytes(b.begin() + HEADER_SIZE, b.end())}};
        case TAG_END: return ControlPacket{End{read_id(b)}};
        case TAG_RESET: return ControlPacket{Reset{read_id(b)}};
        default: return std::unexpected(fmt::format("unknown tag: 0x{:02x}", b[0]));
    }
}

std::string stream_key(std::uint64_t id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 8; ++i) {
        auto byte = std::uint8_t(id >> (8 * i));
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 15];
    }
    return out;
}

}  // namespace vantelle_server::domains
