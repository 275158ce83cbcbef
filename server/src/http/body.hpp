// Reading request bodies: the content encoding (zstd) and the JSON body
// extractor. A body the extractor refuses never reaches the handler; the
// refusal is plain text, as clients of this API already parse it.
#pragma once

#include <expected>
#include <string>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server::http {

// The body with its content encoding removed (none, "identity" or "zstd"), at
// most BODY_LIMIT bytes, or a ready 400/413 reply.
std::expected<std::string, Response> decoded_body(const Request& request);

// Content type, size and transport checks shared by every JSON route.
std::expected<std::string, Response> json_body_text(const Request& request);

// Plain-text 400 "Json deserialize error: {detail}".
Response json_deserialize_error(const quorral_utils::error::KrelError& e);

// The body read as the record T, or the ready refusal.
template <class T>
std::expected<T, Response> json_body(const Request& request) {
    auto text = json_body_text(request);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = quorral_utils::json::from_str<T>(*text);
    if (!value) return std::unexpected(json_deserialize_error(value.error()));
    return std::move(*value);
}

}  // namespace vantelle_server::http
