/*
 * Turns a parsed request into its body text. It first refuses bodies the listener marked as too
 * large or unreadable, then removes the content encoding, decoding zstd in a streaming loop that
 * stops once the output passes BODY_LIMIT. json_body_text puts a content-type check in front of
 * that. Each refusal is a plain-text Error with status 400 or 413.
 */
#include "http/body.hpp"

#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vantelle_server::http {
namespace {

// Only spaces and tabs are trimmed. Lowering goes through unsigned char so bytes above 127 are not
// passed to tolower as negative values.
std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "application/json", "text/json", "application/problem+json"; parameters ignored.
bool is_json_media_type(const std::string* value) {
    if (!value) return false;
    // Parameters after the first semicolon are cut. For example, " Application/JSON;
    // charset=utf-8" becomes "application/json".
    std::string media = lower_trimmed(std::string_view(*value).substr(0, value->find(';')));
    auto slash = media.find('/');
    // An empty type ("/json") or an empty subtype ("application/") is refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 == media.size()) return false;
    std::string_view subtype = std::string_view(media).substr(slash + 1);
    // The size check refuses a bare "+json" subtype, while "problem+json" (size 12) passes.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// Every message starts with the same prefix, so clients see one fixed wording for read failures.
std::unexpected<Error> payload_error(unsigned status, std::string_view detail) {
    return failure(status, "Error that occur during reading payload: " + std::string(detail), Error::Form::Text);
}

// Stops as soon as the output passes the limit, so a small bomb cannot grow large.
Outcome<std::string> zstd_decode(std::string_view input) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    // Creating the decoder context can fail, for example for lack of memory; that case is reported
    // as a 400 too.
    if (!ctx) return (payload_error(400, "zstd decoder could not be created"));
    std::string out;
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    // Starts nonzero so the loop runs at least once, even for empty input.
    std::size_t last = 1;
    // Continues while input is left or the current frame is unfinished (last nonzero). A body of
    // several frames is therefore decoded in full.
    while (in.pos < in.size || last != 0) {
        ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
        std::size_t before = in.pos;
        last = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(last))
            return (payload_error(400, std::string("malformed zstd body: ") + ZSTD_getErrorName(last)));
        out.append(chunk.data(), ob.pos);
        // Checked after each chunk, so at most one chunk beyond BODY_LIMIT is ever held.
        if (out.size() > BODY_LIMIT)
            return (payload_error(400, "zstd body is larger than allowed after decoding (limit: " +
                                           std::to_string(BODY_LIMIT) + " bytes)"));
        // No input consumed, no output produced and the frame still unfinished means the input
        // ended mid-frame. Without this check, the loop would never end.
        if (in.pos == in.size && ob.pos == 0 && in.pos == before && last != 0)
            return (payload_error(400, "malformed zstd body: truncated frame"));
    }
    return out;
}

}  // namespace

Outcome<std::string> decoded_body(const Request& request) {
    // The listener's body state is checked before any decoding, so a refused body is never
    // touched.
    switch (request.body_state) {
        case BodyState::Complete: break;
        case BodyState::DeclaredTooLarge:
            return failure(413,
                           "JSON payload (" + std::to_string(request.declared_length) +
                               " bytes) is larger than allowed (limit: " + std::to_string(BODY_LIMIT) + " bytes).",
                           Error::Form::Text);
        case BodyState::Overflow:
            return failure(413, "JSON payload has exceeded limit (" + std::to_string(BODY_LIMIT) + " bytes).",
                           Error::Form::Text);
        case BodyState::ReadFailed: return (payload_error(400, request.body_error));
    }
    const std::string* encoding = request.header("content-encoding");
    if (!encoding) return request.body;
    std::string name = lower_trimmed(*encoding);
    // An empty or "identity" encoding returns the body unchanged. Matching is case-insensitive
    // after trimming.
    if (name.empty() || name == "identity") return request.body;
    if (name == "zstd") return zstd_decode(request.body);
    // Any other value, including lists such as "zstd, identity", is refused; the message quotes
    // the header as it was sent.
    return (payload_error(400, "unsupported content encoding: " + *encoding));
}

Outcome<std::string> json_body_text(const Request& request) {
    // The content type is checked before the body state, so a wrong type gets 400 even when the
    // body is also too large.
    if (!is_json_media_type(request.header("content-type")))
        return failure(400, "Content type error", Error::Form::Text);
    return decoded_body(request);
}

// Always 400, with the parser's message after a fixed prefix.
Error json_deserialize_error(const quorral_utils::error::KrelError& e) {
    return Error{400, "Json deserialize error: " + std::string(e.message_or_placeholder()), Error::Form::Text};
}

}  // namespace vantelle_server::http
