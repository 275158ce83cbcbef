#include "boxes/agent_frames.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "boxes/command.hpp"
#include "boxes/fs_ops.hpp"
#include "boxes/fs_search.hpp"
#include "domains/frames.hpp"

namespace vantelle_server::box_agent {

using nlohmann::json;

std::expected<AgentFrame, std::string> decode_frame(std::string_view bytes) {
    static constexpr std::uint8_t bare[] = {AgentFrame::KeepAlive};
    auto f = stream_frame::split(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), bare);
    if (!f) return std::unexpected(f.error() == stream_frame::SplitError::Empty ? "empty frame" : "frame too short");
    if (f->tag == AgentFrame::KeepAlive) return AgentFrame{AgentFrame::KeepAlive, 0, {}};
    if (f->tag < AgentFrame::Open || f->tag > AgentFrame::Reset) return std::unexpected("unknown tag");
    AgentFrame out{static_cast<AgentFrame::Kind>(f->tag), f->id, {}};
    if (f->tag == AgentFrame::Data)
        out.payload.assign(reinterpret_cast<const char*>(f->payload.data()), f->payload.size());
    return out;
}

std::string stream_key(std::uint64_t stream) { return stream_frame::stream_key(stream); }

std::chrono::seconds reconnect_delay(std::uint32_t failures, bool connected) {
    if (connected) return std::chrono::seconds(1);
    return std::chrono::seconds(1u << std::min<std::uint32_t>(failures, 5));
}

namespace {

void push_chunks(std::vector<AgentFrame>& out, std::uint64_t stream, std::string_view bytes) {
    for (std::size_t off = 0; off < bytes.size(); off += max_data_payload)
        out.push_back({AgentFrame::Data, stream, std::string(bytes.substr(off, max_data_payload))});
}

}  // namespace

std::vector<AgentFrame> reply_frames(std::uint64_t stream, const OpReply& reply) {
    std::vector<AgentFrame> out;
    push_chunks(out, stream, reply.meta);
    push_chunks(out, stream, reply.body);
    out.push_back({AgentFrame::End, stream, {}});
    return out;
}

bool op_reads_body(std::string_view op) { return op == "write_file" || op == "fs_write"; }

std::optional<OpReply> run_blocking_op(const json& meta, std::string_view body, std::string_view path_value) {
    std::string op;
    if (meta.is_object())
        if (auto it = meta.find("op"); it != meta.end() && it->is_string()) op = it->get<std::string>();
    if (op == "run_command") return run_command_handler(meta, path_value);
    if (op == "list_dir") return list_dir_handler(meta);
    if (op == "read_file") return read_file_handler(meta);
    if (op == "write_file") return write_file_handler(meta, body);
    if (op == "fs_read") return fs_read_handler(meta);
    if (op == "fs_write") return fs_write_handler(meta, body);
    if (op == "fs_edit") return fs_edit_handler(meta);
    if (op == "fs_list") return fs_list_handler(meta);
    if (op == "fs_stat") return fs_stat_handler(meta);
    if (op == "fs_move") return fs_move_handler(meta);
    if (op == "fs_copy") return fs_copy_handler(meta);
    if (op == "fs_mkdir") return fs_mkdir_handler(meta);
    if (op == "fs_delete") return fs_delete_handler(meta);
    if (op == "fs_glob") return fs_glob_handler(meta);
    if (op == "fs_grep") return fs_grep_handler(meta);
    return std::nullopt;
}

std::vector<AgentFrame> dispatch_request(std::uint64_t stream, std::string_view meta_bytes, std::string_view body,
                                         std::string_view path_value) {
    auto meta = json::parse(utf8_lossy(meta_bytes), nullptr, false);
    if (meta.is_discarded())
        return {{AgentFrame::Data, stream, R"({"error":"bad meta"})"}, {AgentFrame::End, stream, {}}};
    auto reply = run_blocking_op(meta, body, path_value);
    if (!reply) return {{AgentFrame::Reset, stream, {}}, {AgentFrame::End, stream, {}}};
    return reply_frames(stream, *reply);
}

}  // namespace vantelle_server::box_agent
