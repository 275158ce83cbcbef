#include "state/settings.hpp"

#include <tuple>

namespace vantelle_server::state {

namespace json = quorral_utils::json;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

std::string default_network_id() { return "base"; }
std::string default_active_theme() { return "ayu"; }
std::string default_metrics_window() { return "24H"; }
std::string default_metrics_chart_preset() { return "all"; }

std::string_view Settings::native_symbol() const { return chain::network_or_base(network).native_symbol; }

std::string_view Settings::effective_rpc_url() const {
    if (custom_rpc_url && !custom_rpc_url->empty()) return *custom_rpc_url;
    return chain::network_or_base(network).default_rpc_url;
}

chain::ChainFamily Settings::family() const { return chain::network_or_base(network).family; }

std::uint64_t Settings::chain_id() const { return chain::network_or_base(network).chain_id; }

Status check_network(std::string_view id) {
    if (chain::network_by_id(id)) return {};
    std::string ids;
    for (const auto& n : chain::networks()) {
        if (!ids.empty()) ids += ", ";
        ids += n.id;
    }
    return fail(err("unknown network '" + std::string(id) + "': expected one of " + ids));
}

Result<Settings> SettingsUpdate::apply_to(const Settings& current) const {
    Settings merged = current;
    constexpr auto spec = json_record(json::tag<Settings>{});
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) { ((present[i] ? void(merged.*(f.member) = values.*(f.member)) : void(), ++i), ...); },
        spec.fields);
    // An unknown id would silently act as Base for balances and transfers.
    constexpr std::size_t network = settings_field_index("network");
    static_assert(network < kSettingsFieldCount);
    if (present[network]) QU_TRY_VOID(check_network(merged.network));
    return merged;
}

Result<SettingsUpdate> read_settings_update(std::string_view text) { return json::from_str<SettingsUpdate>(text); }

}  // namespace vantelle_server::state

namespace quorral_utils::json {

void Codec<vantelle_server::state::SettingsUpdate>::read(Reader& r, vantelle_server::state::SettingsUpdate& out) {
    using vantelle_server::state::Settings;
    // First the strict read, which gives the refusals their places; then a
    // second look at the same text to learn which keys were given.
    auto start = r.position();
    out.values = Settings{};
    Codec<Settings>::read(r, out.values);
    auto end = r.position();
    r.rewind(start);
    nlohmann::json raw = r.read_any();
    r.rewind(end);
    out.present.reset();
    constexpr auto spec = json_record(tag<Settings>{});
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((out.present[i] = raw.is_object() ? raw.contains(f.name) : i < raw.size(), ++i), ...);
        },
        spec.fields);
}

}  // namespace quorral_utils::json
