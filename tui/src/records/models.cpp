/*
 * Reads one element of a model list from an already parsed generic JSON value, by hand rather than
 * through the record layer. Each small getter returns a fallback (0, false, nullopt or an empty
 * list) for a missing key or a value of the wrong type, so the only thing that rejects an element
 * is a missing or non-string "id". Prices come from a nested "pricing" object and everything else
 * from the element itself. Object-valued price tables become sorted key/value lists.
 */
#include "records/models.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantelle::app {

namespace {

// Returns null for a non-object value as well as for a missing key, so every getter below can be
// handed a null, array or number without throwing.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// A non-negative JSON integer; larger than 32 bits saturates.
std::uint32_t count(const nlohmann::json& v, const char* key) {
    const auto* m = member(v, key);
    if (!m || !m->is_number_integer()) return 0;
    // Unsigned and signed values are clamped on separate paths, so a value beyond the int64 range
    // is never read as signed. For example, 5000000000 becomes 4294967295, while -3 and 2.5 (not
    // an integer) both become 0.
    if (m->is_number_unsigned()) {
        auto n = m->get<std::uint64_t>();
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    }
    auto n = m->get<std::int64_t>();
    if (n < 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Gives nullopt both for an absent key and for a non-string value such as 12, which leaves the
// fallback to each caller.
std::optional<std::string> text(const nlohmann::json& v, const char* key) {
    const auto* m = member(v, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// True only for a real JSON true; the string "true" or the number 1 reads as false.
bool flag(const nlohmann::json& v, const char* key) {
    const auto* m = member(v, key);
    return m && m->is_boolean() && m->get<bool>();
}

std::vector<std::string> texts(const nlohmann::json& v, const char* key) {
    std::vector<std::string> out;
    const auto* m = member(v, key);
    if (!m || !m->is_array()) return out;
    // Non-string elements are skipped instead of failing the list, so ["a", 1, "b"] gives {"a",
    // "b"}.
    for (const auto& e : *m)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<PricePair> prices(const nlohmann::json& pricing, const char* key) {
    std::vector<PricePair> out;
    const auto* m = member(pricing, key);
    if (!m || !m->is_object()) return out;
    for (auto it = m->begin(); it != m->end(); ++it)
        if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
    // Entries whose value is not a string are dropped first, and the rest are ordered by key so
    // that callers see a fixed order.
    std::sort(out.begin(), out.end(), [](const PricePair& a, const PricePair& b) { return a.first < b.first; });
    return out;
}

}  // namespace

std::optional<ModelInfo> read_model_info(const nlohmann::json& e) {
    auto id = text(e, "id");
    if (!id) return std::nullopt;
    // A static null value stands in for a missing "pricing" object, because the reference below
    // needs a value that outlives this call. Since member rejects non-objects, every price lookup
    // on it falls back.
    static const nlohmann::json none;
    const auto* pricing_ptr = member(e, "pricing");
    const nlohmann::json& pricing = pricing_ptr ? *pricing_ptr : none;
    ModelInfo m;
    m.id = *id;
    // A model without a text "name" shows its id as its name.
    m.name = text(e, "name").value_or(*id);
    m.context_length = count(e, "context_length");
    m.max_output_tokens = count(e, "max_output_tokens");
    m.frontier_rank = count(e, "frontier_rank");
    // The chat prices fall back to the text "0", while the speech prices below stay optional, so
    // "no price given" can still be told apart from a zero price.
    m.chat_input_price_per_1m = text(pricing, "chat_input_price_per_1m").value_or("0");
    m.chat_output_price_per_1m = text(pricing, "chat_output_price_per_1m").value_or("0");
    m.input_modalities = texts(e, "input_modalities");
    m.output_modalities = texts(e, "output_modalities");
    m.stt_price_per_hour = text(pricing, "stt_price_per_hour");
    m.tts_price_per_1m_chars = text(pricing, "tts_price_per_1m_chars");
    m.video_price_per_second = prices(pricing, "video_price_per_second");
    m.video_resolutions = texts(e, "video_resolutions");
    m.video_aspect_ratios = texts(e, "video_aspect_ratios");
    m.video_min_duration = count(e, "video_min_duration");
    m.video_max_duration = count(e, "video_max_duration");
    m.video_supports_audio = flag(e, "video_supports_audio");
    m.image_price_per_image = prices(pricing, "image_price_per_image");
    m.image_resolutions = texts(e, "image_resolutions");
    m.image_aspect_ratios = texts(e, "image_aspect_ratios");
    m.image_supports_seed = flag(e, "image_supports_seed");
    m.image_max_n = count(e, "image_max_n");
    return m;
}

}  // namespace vantelle::app
