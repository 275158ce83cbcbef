// Reading request bodies: the content encoding (zstd) and the JSON body
// extractor. A body the extractor refuses never reaches the handler; the
// refusal is plain text (Error::Form::Text), as clients of this API already parse it.
#pragma once

#include <string>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server::http {

// The body with its content encoding removed (none, "identity" or "zstd"), at
// most BODY_LIMIT bytes, or the 400/413 refusal.
Outcome<std::string> decoded_body(const Request& request);

// Content type, size and transport checks shared by every JSON route.
Outcome<std::string> json_body_text(const Request& request);

// Plain-text 400 "Json deserialize error: {detail}".
Error json_deserialize_error(const quorral_utils::error::KrelError& e);

// The body read as the record T, or the refusal.
template <class T>
Outcome<T> json_body(const Request& request) {
    auto text = json_body_text(request);
    if (!text) return failure(std::move(text.error()));
    auto value = quorral_utils::json::from_str<T>(*text);
    if (!value) return failure(json_deserialize_error(value.error()));
    return std::move(*value);
}

}  // namespace vantelle_server::http
