/*
 * Helpers that shape agent replies: an error reply meta, lossy UTF-8 repair of raw bytes, and the
 * text for an errno value.
 */
#include "boxes/agent_reply.hpp"

#include <cstring>
#include <nlohmann/json.hpp>
#include <quorral_utils/core/text.hpp>

namespace vantelle_server::box_agent {

OpReply json_err(std::string_view text) {
    // nlohmann's default object keeps its keys sorted, so the dump puts "error" before "ok".
    nlohmann::json meta = {{"ok", false}, {"error", utf8_lossy(text)}};
    return OpReply{meta.dump(), {}};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII runs need no decoding.
        std::size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
        out.append(bytes.substr(i, j - i));
        if (j == bytes.size()) break;
        auto d = quorral_utils::text::decode_at(bytes, j);
        if (d.valid)
            out.append(bytes.substr(j, d.length));
        else
            out.append("\xEF\xBF\xBD");
        // An invalid byte that decodes to length 0 still advances by one, so the loop always ends;
        // each invalid step appends one U+FFFD.
        i = j + (d.length == 0 ? 1 : d.length);
    }
    return out;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may not live in buf.
    return std::string(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace vantelle_server::box_agent
