// News articles of the snapshot and the personas of GET /api/personas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorral_utils/core/json.hpp"

namespace vantelle::app {

// One news article. Every key may be missing; link stays an optional, and the other members fall
// back to empty text or 0.
struct NewsItemCompact {
    std::string id;
    std::uint64_t timestamp = 0;
    std::string category;
    std::string headline;
    std::string summary;
    std::string source;
    std::optional<std::string> link;
    bool operator==(const NewsItemCompact&) const = default;
};
QU_JSON_RECORD(NewsItemCompact, field("id", &NewsItemCompact::id, defaulted),
               field("timestamp", &NewsItemCompact::timestamp, defaulted),
               field("category", &NewsItemCompact::category, defaulted),
               field("headline", &NewsItemCompact::headline, defaulted),
               field("summary", &NewsItemCompact::summary, defaulted),
               field("source", &NewsItemCompact::source, defaulted), field("link", &NewsItemCompact::link, defaulted))

struct PersonaEntry {
    // id, name and model are the only fields in this file without the defaulted marker.
    std::string id;
    std::string name;
    std::string model;
    bool is_simple_chat = false;
    // Times are unsigned 64-bit values and read as 0 when absent.
    std::uint64_t created_at = 0;
    std::uint64_t last_active_at = 0;
    std::uint64_t turn_count = 0;
    bool operator==(const PersonaEntry&) const = default;
};
QU_JSON_RECORD(PersonaEntry, field("id", &PersonaEntry::id), field("name", &PersonaEntry::name),
               field("model", &PersonaEntry::model), field("is_simple_chat", &PersonaEntry::is_simple_chat, defaulted),
               field("created_at", &PersonaEntry::created_at, defaulted),
               field("last_active_at", &PersonaEntry::last_active_at, defaulted),
               field("turn_count", &PersonaEntry::turn_count, defaulted))

// The `personas` list of a reply; empty when the key is missing or the list does not read.
std::vector<PersonaEntry> personas_from_reply(const nlohmann::json& reply);

}  // namespace vantelle::app
