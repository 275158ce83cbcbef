#include "mining/frames.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantelle_server::mining {

namespace {

enum : std::uint8_t {
    TAG_OPEN = 1,
    TAG_DATA = 2,
    TAG_END = 3,
    TAG_RESET = 4,
    TAG_PING = 5,
    TAG_PONG = 6,
    TAG_CANCEL = 7,
    TAG_INFLIGHT = 8
};

void put_header(std::uint8_t* out, std::uint8_t tag, std::uint64_t id) {
    out[0] = tag;
    for (int i = 0; i < 8; ++i) out[1 + i] = std::uint8_t(id >> (8 * i));
}

std::uint64_t read_id(std::span<const std::uint8_t> b) {
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= std::uint64_t(b[1 + i]) << (8 * i);
    return id;
}

Bytes with_payload(std::uint8_t tag, std::uint64_t id, const void* data, std::size_t size) {
    Bytes out(HEADER_SIZE + size);
    put_header(out.data(), tag, id);
    if (size) std::memcpy(out.data() + HEADER_SIZE, data, size);
    return out;
}

bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint8_t c = s[i];
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload) {
    return with_payload(TAG_DATA, id, payload.data(), payload.size());
}

Bytes ControlPacket::encode() const {
    struct Visitor {
        Bytes operator()(const Open& p) const { return with_payload(TAG_OPEN, p.id, nullptr, 0); }
        Bytes operator()(const Data& p) const { return encode_data(p.id, p.payload); }
        Bytes operator()(const End& p) const { return with_payload(TAG_END, p.id, nullptr, 0); }
        Bytes operator()(const Reset& p) const { return with_payload(TAG_RESET, p.id, nullptr, 0); }
        Bytes operator()(const Ping&) const { return with_payload(TAG_PING, 0, nullptr, 0); }
        Bytes operator()(const Pong&) const { return with_payload(TAG_PONG, 0, nullptr, 0); }
        Bytes operator()(const Cancel& p) const {
            return with_payload(TAG_CANCEL, 0, p.request_id.data(), p.request_id.size());
        }
        Bytes operator()(const InFlight& p) const {
            std::string text;
            text.reserve(128);
            try {
                text = nlohmann::json(p.request_ids).dump();
            } catch (const std::exception&) {
                text = "[]";  // an id that is not UTF-8 cannot be written as JSON
            }
            return with_payload(TAG_INFLIGHT, 0, text.data(), text.size());
        }
    };
    return std::visit(Visitor{}, value);
}

std::expected<ControlPacket, std::string> ControlPacket::decode(std::span<const std::uint8_t> b) {
    if (b.empty()) return std::unexpected(std::string("empty packet"));
    if (b[0] == TAG_PING) return ControlPacket{Ping{}};
    if (b[0] == TAG_PONG) return ControlPacket{Pong{}};
    if (b.size() < HEADER_SIZE) return std::unexpected(fmt::format("packet too short: {}", b.size()));
    auto payload = b.subspan(HEADER_SIZE);
    switch (b[0]) {
        case TAG_OPEN: return ControlPacket{Open{read_id(b)}};
        case TAG_DATA: return ControlPacket{Data{read_id(b), Bytes(payload.begin(), payload.end())}};
        case TAG_END: return ControlPacket{End{read_id(b)}};
        case TAG_RESET: return ControlPacket{Reset{read_id(b)}};
        case TAG_CANCEL:
            if (!valid_utf8(payload)) return std::unexpected(std::string("cancel packet has invalid request id"));
            return ControlPacket{Cancel{std::string(payload.begin(), payload.end())}};
        case TAG_INFLIGHT: {
            try {
                auto doc = nlohmann::json::parse(payload.begin(), payload.end());
                if (!doc.is_array()) throw std::invalid_argument("invalid type: expected a sequence");
                std::vector<std::string> ids;
                ids.reserve(doc.size());
                for (const auto& e : doc) {
                    if (!e.is_string()) throw std::invalid_argument("invalid type: expected a string");
                    ids.push_back(e.get<std::string>());
                }
                return ControlPacket{InFlight{std::move(ids)}};
            } catch (const std::exception& e) {
                return std::unexpected(fmt::format("inflight packet payload invalid: {}", e.what()));
            }
        }
        default: return std::unexpected(fmt::format("unknown tag: 0x{:02x}", b[0]));
    }
}

std::string hex_stream_id(std::span<const std::uint8_t, 8> id_bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = digits[id_bytes[i] >> 4];
        out[2 * i + 1] = digits[id_bytes[i] & 15];
    }
    return out;
}

std::string hex_stream_id(std::uint64_t id) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = std::uint8_t(id >> (8 * i));
    return hex_stream_id(std::span<const std::uint8_t, 8>(bytes, 8));
}

}  // namespace vantelle_server::mining
