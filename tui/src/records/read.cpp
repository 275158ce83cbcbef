/*
 * Parses text with exceptions turned off and turns a discarded parse into a failed Result.
 */
#include "records/read.hpp"

namespace vantelle::records {

Result<nlohmann::json> parse_generic(std::string_view text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) return quorral_utils::error::fail(quorral_utils::error::err("text is not JSON"));
    return v;
}

}  // namespace vantelle::records
