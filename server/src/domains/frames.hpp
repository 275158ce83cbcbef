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

inline constexpr std::size_t HEADER_SIZE = 9;

// A `Data` frame written straight from a borrowed payload (the hot path of a
// tunnel: no packet is built first).
Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload);

// The map key of a stream: the eight id bytes in wire order as lowercase hex.
std::string stream_key(std::uint64_t id);

}  // namespace vantelle_server::domains
