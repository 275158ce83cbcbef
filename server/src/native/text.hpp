// Counting characters of request fields.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantelle_server::native {

// Unicode scalar values in valid UTF-8 text (continuation bytes are not counted).
std::size_t char_count(std::string_view text);

}  // namespace vantelle_server::native
