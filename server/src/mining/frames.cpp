/*
 * Encodes and decodes the binary control packets of the mining channel. Each `ControlPacket`
 * alternative maps to one tag and becomes a stream frame made of tag, stream id and optional
 * payload. `decode` splits a frame, with Ping and Pong given to the splitter as bare tags, and
 * rebuilds the matching alternative. Payloads are checked as they are decoded: Cancel ids must be
 * UTF-8 and InFlight payloads must be JSON arrays of strings.
 */
#include "mining/frames.hpp"

#include "domains/frames.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantelle_server::mining {

namespace {

// Encode and decode share these values, so renumbering one changes what the other side reads.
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

// This header size must match the shared stream-frame layout, or the two encodings would disagree.
static_assert(HEADER_SIZE == stream_frame::HEADER_SIZE);
constexpr std::uint8_t BARE_TAGS[] = {TAG_PING, TAG_PONG};

Bytes with_payload(std::uint8_t tag, std::uint64_t id, const void* data, std::size_t size) {
    return stream_frame::encode(tag, id, std::span(static_cast<const std::uint8_t*>(data), size));
}

// Rejects bad lead bytes, missing or wrong continuation bytes, overlong forms, code points above
// U+10FFFF and surrogates. E.g. C0 80 decodes to 0 with n = 1, which is below 0x80, so it is
// rejected.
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
        // The sequence's last byte, at index i+n, must exist; e.g. a 2-byte lead as the final byte
        // fails here.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Skips the lead byte and its n continuation bytes.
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
        // Open, End and Reset carry only their stream id; Ping and Pong use id 0 with no payload.
        Bytes operator()(const Open& p) const { return with_payload(TAG_OPEN, p.id, nullptr, 0); }
        Bytes operator()(const Data& p) const { return encode_data(p.id, p.payload); }
        Bytes operator()(const End& p) const { return with_payload(TAG_END, p.id, nullptr, 0); }
        Bytes operator()(const Reset& p) const { return with_payload(TAG_RESET, p.id, nullptr, 0); }
        Bytes operator()(const Ping&) const { return with_payload(TAG_PING, 0, nullptr, 0); }
        Bytes operator()(const Pong&) const { return with_payload(TAG_PONG, 0, nullptr, 0); }
        Bytes operator()(const Cancel& p) const {
            // Cancel sends the request id's raw bytes under stream id 0.
            return with_payload(TAG_CANCEL, 0, p.request_id.data(), p.request_id.size());
        }
        Bytes operator()(const InFlight& p) const {
            std::string text;
            text.reserve(128);
            try {
                // The ids are sent as a JSON array of strings, which `decode` parses back.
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
    // Split failures are reported as either an empty packet or one too short for its header.
    auto f = stream_frame::split(b, BARE_TAGS);
    if (!f) {
        if (f.error() == stream_frame::SplitError::Empty) return std::unexpected(std::string("empty packet"));
        return std::unexpected(fmt::format("packet too short: {}", b.size()));
    }
    auto payload = f->payload;
    switch (f->tag) {
        case TAG_PING: return ControlPacket{Ping{}};
        case TAG_PONG: return ControlPacket{Pong{}};
        case TAG_OPEN: return ControlPacket{Open{f->id}};
        case TAG_DATA: return ControlPacket{Data{f->id, Bytes(payload.begin(), payload.end())}};
        case TAG_END: return ControlPacket{End{f->id}};
        case TAG_RESET: return ControlPacket{Reset{f->id}};
        case TAG_CANCEL:
            // Mirrors the InFlight rule: a request id must be valid UTF-8.
            if (!valid_utf8(payload)) return std::unexpected(std::string("cancel packet has invalid request id"));
            return ControlPacket{Cancel{std::string(payload.begin(), payload.end())}};
        case TAG_INFLIGHT: {
            try {
                auto doc = nlohmann::json::parse(payload.begin(), payload.end());
                // Wrong shapes throw, so they reach the same catch and message as malformed JSON.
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
        // E.g. tag 9 gives "unknown tag: 0x09".
        default: return std::unexpected(fmt::format("unknown tag: 0x{:02x}", f->tag));
    }
}

// Both overloads delegate to the stream-frame key, so ids from bytes and from integers give the
// same text form.
std::string hex_stream_id(std::span<const std::uint8_t, 8> id_bytes) { return stream_frame::stream_key(id_bytes); }

std::string hex_stream_id(std::uint64_t id) { return stream_frame::stream_key(id); }

}  // namespace vantelle_server::mining
