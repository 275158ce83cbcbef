// The user's 28 settings, stored in state.json and sent in every snapshot.
#pragma once

#include <bitset>
#include <tuple>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/chain.hpp"
#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"
#include "state/theme.hpp"

namespace vantelle_server::state {

std::string default_network_id();            // "base"
std::string default_active_theme();          // "ayu"
std::string default_metrics_window();        // "24H"
std::string default_metrics_chart_preset();  // "all"

struct Settings {
    std::optional<std::string> cold_wallet_address;
    std::string network = default_network_id();
    std::optional<std::string> custom_rpc_url;
    Theme theme;
    std::string active_theme = default_active_theme();
    std::optional<std::string> domains_server_url;
    std::optional<std::uint64_t> erc20_gas_limit;
    std::optional<std::uint64_t> native_gas_limit;
    std::optional<std::string> mining_device_id;
    std::optional<std::string> mining_device_name;
    bool mining_auto_connect = true;
    bool tts_mining_running = false;
    std::vector<std::string> tts_mining_models;
    bool stt_mining_running = false;
    std::vector<std::string> stt_mining_models;
    bool image_mining_running = false;
    std::vector<std::string> image_mining_models;
    bool video_mining_running = false;
    std::vector<std::string> video_mining_models;
    bool chat_mining_running = false;
    std::vector<std::string> chat_mining_models;
    bool music_mining_running = false;
    std::vector<std::string> music_mining_models;
    bool decision_mining_running = false;
    std::vector<std::string> decision_mining_models;
    std::optional<std::string> boxes_device_id;
    std::string metrics_window = default_metrics_window();
    std::string metrics_chart_preset = default_metrics_chart_preset();

    // The selected network's row resolves these; an id outside the table
    // answers for Base.
    std::string_view native_symbol() const;
    // `custom_rpc_url` when set and not empty, else the row's endpoint.
    std::string_view effective_rpc_url() const;
    chain::ChainFamily family() const;
    std::uint64_t chain_id() const;

    bool operator==(const Settings&) const = default;
};

// Every key is optional on reading; only the first element of the array form is
// required, so an empty array is refused.
QU_JSON_RECORD(Settings, field("cold_wallet_address", &Settings::cold_wallet_address),
               field("network", &Settings::network, defaulted),
               field("custom_rpc_url", &Settings::custom_rpc_url, defaulted),
               field("theme", &Settings::theme, defaulted), field("active_theme", &Settings::active_theme, defaulted),
               field("domains_server_url", &Settings::domains_server_url, defaulted),
               field("erc20_gas_limit", &Settings::erc20_gas_limit, defaulted),
               field("native_gas_limit", &Settings::native_gas_limit, defaulted),
               field("mining_device_id", &Settings::mining_device_id, defaulted),
               field("mining_device_name", &Settings::mining_device_name, defaulted),
               field("mining_auto_connect", &Settings::mining_auto_connect, defaulted),
               field("tts_mining_running", &Settings::tts_mining_running, defaulted),
               field("tts_mining_models", &Settings::tts_mining_models, defaulted),
               field("stt_mining_running", &Settings::stt_mining_running, defaulted),
               field("stt_mining_models", &Settings::stt_mining_models, defaulted),
               field("image_mining_running", &Settings::image_mining_running, defaulted),
               field("image_mining_models", &Settings::image_mining_models, defaulted),
               field("video_mining_running", &Settings::video_mining_running, defaulted),
               field("video_mining_models", &Settings::video_mining_models, defaulted),
               field("chat_mining_running", &Settings::chat_mining_running, defaulted),
               field("chat_mining_models", &Settings::chat_mining_models, defaulted),
               field("music_mining_running", &Settings::music_mining_running, defaulted),
               field("music_mining_models", &Settings::music_mining_models, defaulted),
               field("decision_mining_running", &Settings::decision_mining_running, defaulted),
               field("decision_mining_models", &Settings::decision_mining_models, defaulted),
               field("boxes_device_id", &Settings::boxes_device_id, defaulted),
               field("metrics_window", &Settings::metrics_window, defaulted),
               field("metrics_chart_preset", &Settings::metrics_chart_preset, defaulted))

// The number of keys of the record, and the place of one key, taken from the
// record itself so that adding a key needs no count kept by hand.
inline constexpr std::size_t kSettingsFieldCount =
    std::tuple_size_v<decltype(json_record(quorral_utils::json::tag<Settings>{}).fields)>;
constexpr std::size_t settings_field_index(std::string_view name) {
    constexpr auto spec = json_record(quorral_utils::json::tag<Settings>{});
    std::size_t i = 0, found = kSettingsFieldCount;
    std::apply(
        [&](const auto&... f) { ((found = (found == kSettingsFieldCount && f.name == name) ? i : found, ++i), ...); },
        spec.fields);
    return found;
}

// A settings write as a client sends it: the values read by the Settings reader,
// and which of the keys the sender actually gave (object keys, or the leading
// elements of the array form). Clients that know only some keys must not reset
// the others, so an update replaces only the keys it carries.
struct SettingsUpdate {
    Settings values;
    std::bitset<kSettingsFieldCount> present;

    // A copy of `current` with the given keys replaced. Refused when the
    // resulting network is not a network of the table.
    quorral_utils::error::Result<Settings> apply_to(const Settings& current) const;
};

// Reads a settings write from JSON text (the body of POST /api/settings).
quorral_utils::error::Result<SettingsUpdate> read_settings_update(std::string_view text);

// Refuses a network id that the network table does not know.
quorral_utils::error::Status check_network(std::string_view id);

}  // namespace vantelle_server::state

namespace quorral_utils::json {
template <>
struct Codec<vantelle_server::state::SettingsUpdate> {
    static void read(Reader& r, vantelle_server::state::SettingsUpdate& out);
    static nlohmann::ordered_json write(const vantelle_server::state::SettingsUpdate& v) {
        return Codec<vantelle_server::state::Settings>::write(v.values);
    }
};
}  // namespace quorral_utils::json
