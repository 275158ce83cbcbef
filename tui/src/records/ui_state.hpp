// The snapshot the server pushes on /ws/ui, and the settings subset inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/tui/theme.hpp"
#include "records/metrics.hpp"
#include "records/news.hpp"
#include "records/wallet.hpp"

namespace vantelle::app {

// Every field is defaulted, so a snapshot with no settings object, or with only some of its keys,
// still reads. default_() is simply a value-initialised record.
struct UiSettings {
    std::string network;
    // nullopt when no custom address is set, which keeps "unset" apart from an empty text.
    std::optional<std::string> custom_rpc_url;
    quorral_utils::tui::theme::ThemeConfig theme;
    std::string active_theme;
    // The gas limits are optional, so an absent limit stays distinct from a limit of 0.
    std::optional<std::uint64_t> erc20_gas_limit;
    std::optional<std::uint64_t> native_gas_limit;
    std::string metrics_window;
    std::string metrics_chart_preset;

    static UiSettings default_() { return UiSettings{}; }
    bool operator==(const UiSettings&) const = default;
};
QU_JSON_RECORD(UiSettings, field("network", &UiSettings::network, defaulted),
               field("custom_rpc_url", &UiSettings::custom_rpc_url, defaulted),
               field("theme", &UiSettings::theme, defaulted),
               field("active_theme", &UiSettings::active_theme, defaulted),
               field("erc20_gas_limit", &UiSettings::erc20_gas_limit, defaulted),
               field("native_gas_limit", &UiSettings::native_gas_limit, defaulted),
               field("metrics_window", &UiSettings::metrics_window, defaulted),
               field("metrics_chart_preset", &UiSettings::metrics_chart_preset, defaulted))

// All eight keys, members in ascending byte order (theme's too).
nlohmann::json write_settings(const UiSettings& s);

// The free-credit amounts are decimal texts, each an empty text when missing.
struct SpecialCredits {
    std::string free_persona_credits;
    std::string free_domains_credits;
    std::string free_web_search_credits;
    bool operator==(const SpecialCredits&) const = default;
};
QU_JSON_RECORD(SpecialCredits, field("free_persona_credits", &SpecialCredits::free_persona_credits, defaulted),
               field("free_domains_credits", &SpecialCredits::free_domains_credits, defaulted),
               field("free_web_search_credits", &SpecialCredits::free_web_search_credits, defaulted))

struct UiState {
    // The whole pushed snapshot. Its nested records and lists fall back to their empty defaults
    // when their keys are missing.
    std::string credits_balance;
    SpecialCredits special_credits;
    // points_balance is a signed integer, while credits_balance is text.
    std::int64_t points_balance = 0;
    bool feeds_active = false;
    bool backend_connected = false;
    bool session_active = false;
    // nullopt when the snapshot carries no external address.
    std::optional<std::string> external_address;
    UiSettings settings;
    std::vector<WalletEntry> wallets;
    std::vector<TransactionRecord> transactions;
    std::vector<CreditTransactionEntry> credit_transactions;
    std::vector<PendingPurchase> pending_purchases;
    std::vector<UiDomainEntry> domains;
    std::vector<NewsItemCompact> news_items;
    std::string news_hourly_cost;
    std::string domain_hourly_cost;
    MetricsSummary metrics;
    MetricsTimeSeries metrics_time_series;
    // The modal flags are false unless the snapshot sets them.
    bool show_points_earned_modal = false;
    bool show_update_modal = false;
    std::string update_version;
    std::string update_release_notes;

    // The defaulted comparison walks every member, including the nested lists, through each nested
    // record's own operator==.
    bool operator==(const UiState&) const = default;
};
// feeds_active and backend_connected are the only two fields of UiState without the defaulted
// marker.
QU_JSON_RECORD(UiState, field("credits_balance", &UiState::credits_balance, defaulted),
               field("special_credits", &UiState::special_credits, defaulted),
               field("points_balance", &UiState::points_balance, defaulted),
               field("feeds_active", &UiState::feeds_active), field("backend_connected", &UiState::backend_connected),
               field("session_active", &UiState::session_active, defaulted),
               field("external_address", &UiState::external_address, defaulted),
               field("settings", &UiState::settings, defaulted), field("wallets", &UiState::wallets, defaulted),
               field("transactions", &UiState::transactions, defaulted),
               field("credit_transactions", &UiState::credit_transactions, defaulted),
               field("pending_purchases", &UiState::pending_purchases, defaulted),
               field("domains", &UiState::domains, defaulted), field("news_items", &UiState::news_items, defaulted),
               field("news_hourly_cost", &UiState::news_hourly_cost, defaulted),
               field("domain_hourly_cost", &UiState::domain_hourly_cost, defaulted),
               field("metrics", &UiState::metrics, defaulted),
               field("metrics_time_series", &UiState::metrics_time_series, defaulted),
               field("show_points_earned_modal", &UiState::show_points_earned_modal, defaulted),
               field("show_update_modal", &UiState::show_update_modal, defaulted),
               field("update_version", &UiState::update_version, defaulted),
               field("update_release_notes", &UiState::update_release_notes, defaulted))

}  // namespace vantelle::app
