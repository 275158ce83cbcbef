// The stream frame of the domain tunnels (and of the box agent link): many
// byte streams over one WebSocket, one frame per binary message. Tag byte,
// stream id (u64, little-endian), payload. Pure codec, no I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The header every stream-frame protocol of the server shares (the domain
// tunnels, the box agent link, the mining channels): one tag byte, then the
// stream id as eight little-endian bytes, then the payload up to the end of
// the WebSocket message. Each protocol keeps its own tag set and error texts
// and maps a split frame onto its own variants.
namespace vantelle_server::stream_frame {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t HEADER_SIZE = 9;

// A header-checked frame; `payload` borrows the bytes after the id.
struct Split {
    std::uint8_t tag = 0;
    std::uint64_t id = 0;
    std::span<const std::uint8_t> payload;
};

enum class SplitError : std::uint8_t { Empty, TooShort };

// Checks in the order all protocols share: empty input, then the bare tags
// (accepted from one byte on, id 0 and no payload whatever follows), then the
// nine-byte minimum, before any other tag is looked at.
std::expected<Split, SplitError> split(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> bare_tags);

// One frame at its final size: tag, id, payload.
Bytes encode(std::uint8_t tag, std::uint64_t id, std::span<const std::uint8_t> payload = {});

// The eight id bytes in wire order, each as two lowercase hex digits.
std::string stream_key(std::uint64_t id);
std::string stream_key(std::span<const std::uint8_t, 8> id_bytes);

}  // namespace vantelle_server::stream_frame

namespace vantelle_server::domains {

using Bytes = std::vector<std::uint8_t>;

struct ControlPacket {
    struct Open {
        std::uint64_t id = 0;
        bool operator==(const Open&) const = default;
    };
    struct Data {
        std::uint64_t id = 0;
        Bytes payload;
        bool operator==(const Data&) const = default;
    };
    struct End {
        std::uint64_t id = 0;
        bool operator==(const End&) const = default;
    };
    struct Reset {
        std::uint64_t id = 0;
        bool operator==(const Reset&) const = default;
    };
    struct KeepAlive {
        bool operator==(const KeepAlive&) const = default;
    };

    std::variant<Open, Data, End, Reset, KeepAlive> value;

    bool operator==(const ControlPacket&) const = default;

    Bytes encode() const;
    static std::expected<ControlPacket, std::string> decode(std::span<const std::uint8_t> bytes);
};

inline constexpr std::size_t HEADER_SIZE = stream_frame::HEADER_SIZE;

// A `Data` frame written straight from a borrowed payload (the hot path of a
// tunnel: no packet is built first).
Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload);

// The map key of a stream: the eight id bytes in wire order as lowercase hex.
std::string stream_key(std::uint64_t id);

}  // namespace vantelle_server::domains
