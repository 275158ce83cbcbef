/*
 * Counts characters by skipping UTF-8 continuation bytes, so "é" (two bytes) counts once.
 */
#include "native/text.hpp"

namespace vantelle_server::native {

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace vantelle_server::native
