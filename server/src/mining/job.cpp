/*
 * Carries one mining job from start to finish: run_job collects the job record from the stream's
 * mailbox and parses it into a JobDescriptor. It then replays the record's body as a POST on the
 * node's local endpoint and streams the answer back through the shared NodeSink as Data frames,
 * followed by End. A failure before the first answer byte sends Reset through send_refused. Every
 * exit leaves the job's own JobMap slot gone. All waits are multiples of ctx.second, so with the
 * default 1000 ms a factor of 600 means ten minutes.
 */
#include "mining/job.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/text.hpp"
#include "quorral_utils/net/http_stream.hpp"
#include "quorral_utils/net/ws_client.hpp"

namespace vantelle_server::mining {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
constexpr const char* LOG = "vantelle_server::mining";
using Clock = std::chrono::steady_clock;

// Decodes four characters into up to three bytes at a time. '=' is recognised only at the end of
// the last group, so padding anywhere else fails the alphabet lookup and yields none. Empty text
// decodes to an empty string. Example: "TWE=" gives 19, 22 and 4 with one pad, so n = 0x4D6100 and
// the output is the two bytes 0x4D 0x61.
std::optional<std::string> decode_base64_strict(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Input whose length is not a multiple of four is rejected rather than completed with padding.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = value(text[i + k])) < 0) return std::nullopt;
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12);
        if (pad < 2) n |= std::uint32_t(v[2]) << 6;
        if (pad < 1) n |= std::uint32_t(v[3]);
        // Canonical: the bits a padded group drops must be zero.
        if (pad == 2 && (v[1] & 15)) return std::nullopt;
        // For example "TWF=" is refused: 'F' is 5, and one of the two low bits the pad drops is
        // set.
        if (pad == 1 && (v[2] & 3)) return std::nullopt;
        out.push_back(char(n >> 16));
        if (pad < 2) out.push_back(char((n >> 8) & 0xff));
        if (pad < 1) out.push_back(char(n & 0xff));
    }
    return out;
}

// The chat-completions path under /api is mapped to its /v1 form before any check. Both the bare
// endpoint and the joined URL are parsed, and the join is accepted only when the scheme, host,
// port and presence of userinfo are unchanged. The path can therefore add to the endpoint's
// location but not move it.
std::expected<std::string, std::string> job_url(std::string_view endpoint, std::string_view path) {
    if (path == "/api/chat/completions") path = "/v1/chat/completions";
    if (path.empty() || path.front() != '/') return std::unexpected(std::string("job path must begin with \"/\""));
    std::string url = std::string(endpoint) + std::string(path);
    auto base = boost::urls::parse_absolute_uri(endpoint);
    auto full = boost::urls::parse_absolute_uri(url);
    if (!base || !full) return std::unexpected(std::string("job URL is not valid"));
    if (base->scheme() != full->scheme() || base->encoded_host() != full->encoded_host() ||
        base->port() != full->port() || base->has_userinfo() != full->has_userinfo())
        return std::unexpected(std::string("job path leaves the endpoint"));
    return url;
}

asio::awaitable<bool> send_data_frames(std::shared_ptr<NodeSink> sink, std::span<const std::uint8_t> bytes,
                                       std::uint64_t id) {
    if (bytes.empty()) co_return true;
    // The write lock is held across every part, so frames from other senders on the sink, such as
    // pings or another job's data, cannot land between them.
    auto guard = co_await sink->lock.write();
    // Example: 70,000 bytes go out as 32,768, 32,768 and 4,464. A failed write returns false at
    // once, and the remaining parts are never sent.
    for (std::size_t off = 0; off < bytes.size(); off += MAX_FRAME_PAYLOAD) {
        auto part = bytes.subspan(off, std::min(MAX_FRAME_PAYLOAD, bytes.size() - off));
        auto frame = encode_data(id, part);
        auto sent = co_await sink->conn->write_binary(frame);
        if (!sent) co_return false;
    }
    co_return true;
}

namespace {

// Runs `op` on the exchange; when `limit` passes first the exchange is aborted
// and the result is none.
template <class T>
asio::awaitable<std::optional<T>> within(qhttp::StreamExchange& x, asio::awaitable<T> op, Clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The flag is shared with the timer handler so that, once `op` returns, the coroutine can tell
    // whether the time limit aborted the exchange.
    auto fired = std::make_shared<bool>(false);
    timer.expires_after(limit);
    // A cancelled wait reports an error code and does nothing. Only a real expiry aborts the
    // exchange; the coroutine still waits for `op` to return.
    timer.async_wait([&x, fired](boost::system::error_code ec) {
        if (ec) return;
        *fired = true;
        x.abort();
    });
    T result = co_await std::move(op);
    timer.cancel();
    // Once the timer has fired, the result is dropped even if `op` succeeded.
    if (*fired) co_return std::nullopt;
    co_return std::optional<T>(std::move(result));
}

// The span views the string's own buffer, so the string must outlive every use of it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The text of up to the first 256 bytes, invalid UTF-8 replaced.
std::string lossy_prefix(std::string_view s) { return quorral_utils::text::to_lossy(s.substr(0, 256)); }

}  // namespace

asio::awaitable<void> run_job(JobContext ctx, std::shared_ptr<JobEvents> events, std::shared_ptr<NodeSink> sink,
                              std::shared_ptr<JobMap> jobs, std::uint64_t id) {
    const std::string key = hex_stream_id(id);
    // Every refusal sends Reset for this stream, removes only this job's slot, and reports the
    // in-flight ids again.
    auto refuse = [&]() { return send_refused(sink, jobs, key, id, events); };

    // 1. The record.
    std::string record;
    // At the default scale the whole record must arrive within 600 s. On timeout the slot is
    // dropped without a Reset or a report.
    auto record_deadline = Clock::now() + ctx.second * 600;
    while (true) {
        auto popped = co_await events->pop_until(record_deadline);
        if (popped.timed_out) {
            jobs->remove_own(key, events);
            co_return;
        }
        // A closed mailbox ends the record the same way as an End event, and whatever has arrived
        // so far is parsed.
        if (!popped.item || popped.item->end) break;
        record.append(popped.item->data.begin(), popped.item->data.end());
        // The size is checked after each append, so up to MAX_JOB_RECORD plus one event's payload
        // can be held before the refusal.
        if (record.size() > MAX_JOB_RECORD) {
            QU_LOG_WARN(LOG, "Mining job record exceeds {} bytes", MAX_JOB_RECORD);
            co_await refuse();
            co_return;
        }
    }
    // 2-3.
    auto job = quorral_utils::json::from_str<JobDescriptor>(record);
    if (!job) {
        QU_LOG_WARN(LOG, "Failed to parse mining job descriptor: {}", job.error().message_or_placeholder());
        co_await refuse();
        co_return;
    }
    // This is false when a later Open reused this stream id or a Cancel removed the slot. The slot
    // is then no longer this job's, so the job leaves without touching it.
    if (!jobs->set_request_id(key, events, job->request_id)) co_return;
    // The report now includes this job's request id.
    co_await push_inflight(sink, jobs);
    // 4-5.
    auto body = decode_base64_strict(job->body_base64);
    if (!body) {
        co_await refuse();
        co_return;
    }
    auto url = job_url(ctx.endpoint, job->path);
    if (!url) {
        QU_LOG_WARN(LOG, "Refused mining job path {:?}: {}", job->path, url.error());
        co_await refuse();
        co_return;
    }
    // 6-7.
    qhttp::Request req;
    req.method = qhttp::Method::Post;
    req.url = *url;
    // An empty content type in the record falls back to JSON; the field may be left out, since it
    // is defaulted.
    req.headers.push_back({"Content-Type", job->content_type.empty() ? "application/json" : job->content_type});
    // An absent or empty key sends no Authorization header at all.
    if (ctx.endpoint_key && !ctx.endpoint_key->empty())
        req.headers.push_back({"Authorization", "Bearer " + *ctx.endpoint_key});
    req.body = std::move(*body);
    auto made = qhttp::make_stream_exchange(co_await asio::this_coro::executor, std::move(req));
    if (!made) {
        co_await refuse();
        co_return;
    }
    auto& x = **made;
    // The send step gets 4,200 s at the default scale. An error inside the exchange is refused the
    // same way as a timeout.
    auto sent = co_await within(x, x.send(), ctx.second * 4200);
    if (!sent || !*sent) {
        co_await refuse();
        co_return;
    }
    // 8.
    if (x.status() < 200 || x.status() > 299) {
        // Only up to 256 bytes of the error body are awaited, within ERROR_BODY_WAIT scaled by
        // ctx.second, and they serve only the log line.
        auto first = co_await within(x, x.next_chunk(256),
                                     std::chrono::duration_cast<Clock::duration>(ctx.second * ERROR_BODY_WAIT.count()));
        // Each of the three layers must hold a value: the time limit, the exchange's result and
        // the chunk. Otherwise the log shows an empty body.
        std::string text = first && *first && **first ? lossy_prefix(***first) : std::string();
        QU_LOG_WARN(LOG, "Local mining endpoint returned HTTP {} for {} body={}", qhttp::status_text(x.status()), *url,
                    text);
        co_await refuse();
        co_return;
    }
    // 9-10.
    auto first = co_await within(x, x.next_chunk(), ctx.second * 4200);
    // An answer with no first chunk is refused here. After this point no path sends Reset, so a
    // stream never gets Data followed by Reset.
    if (!first || !*first || !**first) {
        co_await refuse();
        co_return;
    }
    // The total budget of 21,600 s at the default scale starts only once the first chunk has
    // arrived.
    auto total_deadline = Clock::now() + ctx.second * 21600;
    bool first_sent = co_await send_data_frames(sink, as_bytes(***first), id);
    // After a failed write no End is attempted; the slot is removed and the in-flight ids are
    // reported.
    if (!first_sent) {
        jobs->remove_own(key, events);
        co_await push_inflight(sink, jobs);
        co_return;
    }
    // 11.
    while (true) {
        // Each wait is the shorter of 900 s of silence and what remains of the total budget; for
        // example, with 100 s left the wait is 100 s.
        auto limit = std::min(Clock::duration(ctx.second * 900), total_deadline - Clock::now());
        if (limit <= Clock::duration::zero()) break;
        auto chunk = co_await within(x, x.next_chunk(), limit);
        // A timeout, an error, the end of the body and a failed write (below) all leave the loop
        // the same way, and each is followed by End, not Reset.
        if (!chunk || !*chunk || !**chunk) break;
        bool sent = co_await send_data_frames(sink, as_bytes(***chunk), id);
        if (!sent) break;
    }
    // 12.
    auto end = ControlPacket{ControlPacket::End{id}}.encode();
    (void)co_await sink->send(end);
    jobs->remove_own(key, events);
    co_await push_inflight(sink, jobs);
}

}  // namespace vantelle_server::mining
