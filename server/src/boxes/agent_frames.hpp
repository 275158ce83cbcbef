// The box agent link's frames as the agent reads them, the reply framing of one
// request and the operation table of the blocking operations. Bytes leave the
// agent through the tunnel frame encoder; this module stays free of sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxes/agent_reply.hpp"

namespace vantelle_server::box_agent {

inline constexpr std::size_t max_data_payload = 61'440;

struct AgentFrame {
    enum Kind : std::uint8_t { Open = 1, Data = 2, End = 3, Reset = 4, KeepAlive = 5 } kind = Data;
    std::uint64_t stream = 0;
    std::string payload;  // Data only
    bool operator==(const AgentFrame&) const = default;
};

// One binary message: tag byte, stream id (u64 little-endian), payload.
std::expected<AgentFrame, std::string> decode_frame(std::string_view bytes);
// The eight id bytes in little-endian order as lowercase hex ("0100000000000000" for 1).
std::string stream_key(std::uint64_t stream);
// 1 second after a connected attempt, else 2^min(failures, 5) seconds.
std::chrono::seconds reconnect_delay(std::uint32_t failures, bool connected);

// Reply meta, then the body, each in Data frames of at most 61,440 bytes, then End.
std::vector<AgentFrame> reply_frames(std::uint64_t stream, const OpReply& reply);

// Runs one of the operations that need no driver and no recorder, given the
// whole request body. Nothing when the table has no such operation; the link
// answers those with Reset and End.
std::optional<OpReply> run_blocking_op(const nlohmann::json& meta, std::string_view body, std::string_view path_value);
// Whether the operation reads a request body (the link then waits for End first).
bool op_reads_body(std::string_view op);

// The frames of one request stream after its meta: the reply, Reset and End for
// an unknown operation, or {"error":"bad meta"} and End for a meta that is not JSON.
std::vector<AgentFrame> dispatch_request(std::uint64_t stream, std::string_view meta_bytes, std::string_view body,
                                         std::string_view path_value);

}  // namespace vantelle_server::box_agent
