// What one box agent operation hands back to the link: the reply meta (compact
// JSON text, keys sorted) and an optional body. The link sends the meta, the body
// in Data frames and then End.
#pragma once

#include <string>
#include <string_view>

namespace vantelle_server::box_agent {

struct OpReply {
    std::string meta;
    std::string body;
};

// {"error":<text>,"ok":false}
OpReply json_err(std::string_view text);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The operating system's text for an errno value.
std::string os_error_text(int errnum);

}  // namespace vantelle_server::box_agent
