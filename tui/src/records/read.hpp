// One way to read the server's records: parse the text into a generic value
// first (a repeated key keeps its last value, keys are visited in byte order),
// then read the record from that value with the strict record layer.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle::records {

using quorral_utils::error::Result;

template <class T>
Result<T> read_value(const nlohmann::json& value) {
    return quorral_utils::json::from_value<T>(value);
}

// A text that is no JSON at all fails like a record that does not read.
Result<nlohmann::json> parse_generic(std::string_view text);

template <class T>
Result<T> read_text(std::string_view text) {
    auto v = parse_generic(text);
    if (!v) return quorral_utils::error::fail(std::move(v.error()));
    return read_value<T>(*v);
}

}  // namespace vantelle::records
