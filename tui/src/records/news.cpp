/*
 * Pulls the "personas" list out of a reply, giving an empty list for a non-object reply, a missing
 * key or a list that fails to read.
 */
#include "records/news.hpp"

#include "records/read.hpp"

namespace vantelle::app {

std::vector<PersonaEntry> personas_from_reply(const nlohmann::json& reply) {
    if (!reply.is_object()) return {};
    auto it = reply.find("personas");
    if (it == reply.end()) return {};
    auto list = records::read_value<std::vector<PersonaEntry>>(*it);
    return list ? std::move(*list) : std::vector<PersonaEntry>{};
}

}  // namespace vantelle::app
