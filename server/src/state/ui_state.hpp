// The snapshot of AppState that clients receive: everything they show, no secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"
#include "state/metrics.hpp"
#include "state/records.hpp"
#include "state/settings.hpp"
#include "wallet/wallet_list.hpp"

namespace vantelle_server::state {

struct UiState {
    std::string credits_balance;
    SpecialCredits special_credits;
    std::int64_t points_balance = 0;
    bool feeds_active = false;
    Settings settings;
    bool backend_connected = false;
    bool session_active = false;
    std::optional<std::string> external_address;
    std::vector<wallet::WalletListEntry> wallets;
    std::vector<TransactionRecord> transactions;
    std::vector<CreditTransactionEntry> credit_transactions;
    std::vector<PendingPurchase> pending_purchases;
    std::vector<DomainEntry> domains;
    std::vector<NewsItem> news_items;
    std::string news_hourly_cost;
    std::string domain_hourly_cost;
    MetricsSummary metrics;
    MetricsTimeSeries metrics_time_series;
    bool show_points_earned_modal = false;
    bool show_update_modal = false;
    std::string update_version;
    std::string update_release_notes;

    bool operator==(const UiState&) const = default;
};

QU_JSON_RECORD(UiState, field("credits_balance", &UiState::credits_balance),
               field("special_credits", &UiState::special_credits), field("points_balance", &UiState::points_balance),
               field("feeds_active", &UiState::feeds_active), field("settings", &UiState::settings),
               field("backend_connected", &UiState::backend_connected),
               field("session_active", &UiState::session_active), field("external_address", &UiState::external_address),
               field("wallets", &UiState::wallets), field("transactions", &UiState::transactions),
               field("credit_transactions", &UiState::credit_transactions),
               field("pending_purchases", &UiState::pending_purchases), field("domains", &UiState::domains),
               field("news_items", &UiState::news_items), field("news_hourly_cost", &UiState::news_hourly_cost),
               field("domain_hourly_cost", &UiState::domain_hourly_cost), field("metrics", &UiState::metrics),
               field("metrics_time_series", &UiState::metrics_time_series),
               field("show_points_earned_modal", &UiState::show_points_earned_modal),
               field("show_update_modal", &UiState::show_update_modal),
               field("update_version", &UiState::update_version),
               field("update_release_notes", &UiState::update_release_notes))

// GET /api/state: compact text, keys in declared order.
std::string ui_state_to_string(const UiState& ui);
// The /ws/ui payload as an in-memory value whose objects list keys in byte order.
nlohmann::json ui_state_to_value(const UiState& ui);
// The text of that value, written directly (the same bytes as
// `ui_state_to_value(ui).dump()`, much faster); none when a text in the
// snapshot is not valid UTF-8, where the value's dump would throw.
std::optional<std::string> ui_state_sorted_text(const UiState& ui);
// The whole /ws/ui message: {"type":"ui_state","timestamp":T,"payload":P},
// P the sorted snapshot, or null when it cannot be written.
std::string ui_state_envelope_text(const UiState& ui, std::uint64_t timestamp);
// The same into `out` (cleared first); a pusher that keeps one buffer per
// connection reuses its memory from push to push.
void write_ui_state_envelope(std::string& out, const UiState& ui, std::uint64_t timestamp);

}  // namespace vantelle_server::state
