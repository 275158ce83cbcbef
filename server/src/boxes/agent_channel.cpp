#include "boxes/agent_channel.hpp"

#include "domains/frames.hpp"

namespace vantelle_server::box_agent {

using domains::ControlPacket;

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void send_body(const Writer& tx, std::uint64_t stream, std::string_view bytes) {
    for (std::size_t off = 0; off < bytes.size(); off += MAX_REPLY_CHUNK)
        tx->send(domains::encode_data(stream, as_bytes(bytes.substr(off, MAX_REPLY_CHUNK))));
}

void send_meta(const Writer& tx, std::uint64_t stream, const nlohmann::json& meta) {
    send_body(tx, stream, meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void send_end(const Writer& tx, std::uint64_t stream) { tx->send(ControlPacket{ControlPacket::End{stream}}.encode()); }

void send_reset(const Writer& tx, std::uint64_t stream) {
    tx->send(ControlPacket{ControlPacket::Reset{stream}}.encode());
}

void send_keepalive(const Writer& tx) { tx->send(ControlPacket{ControlPacket::KeepAlive{}}.encode()); }

void send_reply(const Writer& tx, std::uint64_t stream, const OpReply& reply) {
    send_body(tx, stream, reply.meta);
    send_body(tx, stream, reply.body);
    send_end(tx, stream);
}

void send_error(const Writer& tx, std::uint64_t stream, std::string_view text) {
    send_reply(tx, stream, json_err(text));
}

boost::asio::awaitable<std::string> collect_body(const FrameRx& rx) {
    std::string body;
    while (auto item = co_await rx->pop()) {
        if (item->end) break;
        body += item->payload;
    }
    co_return body;
}

}  // namespace vantelle_server::box_agent
