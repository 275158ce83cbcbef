// Unicode-aware text helpers for request fields and record values.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantelle_server::native {

// Removes leading and trailing characters of the Unicode White_Space property.
// The text must be valid UTF-8 (it comes from the JSON reader).
std::string_view trim_unicode(std::string_view text);

// Unicode scalar values in valid UTF-8 text (continuation bytes are not counted).
std::size_t char_count(std::string_view text);

}  // namespace vantelle_server::native
