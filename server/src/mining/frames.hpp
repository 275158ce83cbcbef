// The frame of the mining channels: one binary WebSocket message each, tag
// byte, stream id (u64, little-endian), payload. Pure codec, no I/O; the header
// is the shared one of `stream_frame` (domains/frames.hpp), the tags are ours.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantelle_server::mining {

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
    struct Ping {
        bool operator==(const Ping&) const = default;
    };
    struct Pong {
        bool operator==(const Pong&) const = default;
    };
    struct Cancel {
        std::string request_id;
        bool operator==(const Cancel&) const = default;
    };
    struct InFlight {
        std::vector<std::string> request_ids;
        bool operator==(const InFlight&) const = default;
    };

    std::variant<Open, Data, End, Reset, Ping, Pong, Cancel, InFlight> value;

    bool operator==(const ControlPacket&) const = default;

    Bytes encode() const;
    static std::expected<ControlPacket, std::string> decode(std::span<const std::uint8_t> bytes);
};

inline constexpr std::size_t HEADER_SIZE = 9;  // equals stream_frame::HEADER_SIZE

// A `Data` frame written straight from a borrowed payload.
Bytes encode_data(std::uint64_t id, std::span<const std::uint8_t> payload);

// Text form of a stream id: its eight wire bytes (little-endian) as lowercase hex.
std::string hex_stream_id(std::span<const std::uint8_t, 8> id_bytes);
std::string hex_stream_id(std::uint64_t id);

}  // namespace vantelle_server::mining
