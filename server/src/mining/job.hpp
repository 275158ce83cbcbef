// One mining job: the job record from the stream, the request replayed on the
// node's local model endpoint, the answer streamed back in `Data` frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mining/node.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server::mining {

struct JobDescriptor {
    std::string request_id;
    std::string method;
    std::string path;
    std::string content_type;
    std::string body_base64;
};
QU_JSON_RECORD(JobDescriptor, field("request_id", &JobDescriptor::request_id), field("method", &JobDescriptor::method),
               field("path", &JobDescriptor::path), field("content_type", &JobDescriptor::content_type, defaulted),
               field("body_base64", &JobDescriptor::body_base64))

// What a node hands each of its jobs.
struct JobContext {
    std::string endpoint;  // trailing "/" removed
    std::optional<std::string> endpoint_key;
    std::chrono::milliseconds second{1000};
};

inline constexpr std::size_t MAX_FRAME_PAYLOAD = 32768;
// Bounds the mining channel's peer cannot push us past.
inline constexpr std::size_t MAX_JOB_RECORD = 32 * 1024 * 1024;
inline constexpr std::chrono::seconds ERROR_BODY_WAIT{30};

// Standard Base64 with canonical padding; none when not exactly that.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The URL a job's path is sent to, or an error text when the path would leave
// the endpoint (no leading "/", or another scheme, host or port).
std::expected<std::string, std::string> job_url(std::string_view endpoint, std::string_view path);

// Sends `bytes` as consecutive `Data` frames of at most 32,768 bytes under one
// hold of the sink. Empty bytes send nothing.
boost::asio::awaitable<bool> send_data_frames(std::shared_ptr<NodeSink> sink, std::span<const std::uint8_t> bytes,
                                              std::uint64_t id);

boost::asio::awaitable<void> run_job(JobContext ctx, std::shared_ptr<JobEvents> events, std::shared_ptr<NodeSink> sink,
                                     std::shared_ptr<JobMap> jobs, std::uint64_t id);

}  // namespace vantelle_server::mining
