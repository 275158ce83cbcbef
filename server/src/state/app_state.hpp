// The server's one shared state: the persisted part (state.json) and the
// run-time part (wallet session, admin tokens, backend data).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "state/metrics.hpp"
#include "state/records.hpp"
#include "state/settings.hpp"
#include "state/ui_state.hpp"
#include "wallet/session.hpp"
#include "wallet/wallet_list.hpp"

namespace vantelle_server::state {

struct UserAction;

// Most transactions kept in the history; older ones are dropped.
inline constexpr std::size_t kMaxTransactions = 50;

// Keeps the saves of one state in the order their snapshots were taken.
struct SaveOrder {
    std::mutex mutex;
    std::atomic<std::uint64_t> taken{0};
    std::uint64_t written = 0;  // guarded by mutex
};

// A state.json image taken under the state lock and written after it is
// released, so pushes and requests never wait on the disk. A save whose
// snapshot is older than one already written is skipped: a later state is
// never overwritten by an earlier one.
struct PendingSave {
    std::shared_ptr<SaveOrder> order;
    std::uint64_t sequence = 0;
    std::string text;

    quorral_utils::error::Status write() const;
};

// The content of state.json.
struct AppStateData {
    Settings settings;
    std::vector<PendingPurchase> pending_purchases;
    std::vector<TransactionRecord> transactions;  // newest first
    bool has_seen_points_earned_modal = false;

    bool operator==(const AppStateData&) const = default;
};
QU_JSON_RECORD(AppStateData, field("settings", &AppStateData::settings),
               field("pending_purchases", &AppStateData::pending_purchases, defaulted),
               field("transactions", &AppStateData::transactions, defaulted),
               field("has_seen_points_earned_modal", &AppStateData::has_seen_points_earned_modal, defaulted))

// One instance per process, reached only through the shared reader-writer lock
// (see state/shared.hpp). Methods that change it expect the write lock held.
struct AppState : AppStateData {
    // Backend data, kept in step by the backend connector.
    std::string credits_balance;
    SpecialCredits special_credits;
    std::int64_t points_balance = 0;
    std::int64_t previous_points_balance = 0;
    bool feeds_active = false;
    bool backend_connected = false;
    std::string news_hourly_cost;
    std::string domain_hourly_cost;
    std::vector<NewsItem> news_items;
    std::vector<DomainEntry> domains;
    std::vector<CreditTransactionEntry> credit_transactions;
    MetricsSummary metrics;
    MetricsTimeSeries metrics_time_series;
    bool metrics_view_active = false;
    std::vector<wallet::WalletListEntry> wallets;
    std::optional<std::string> update_version;
    std::string update_release_notes;

    // Identity and wallet session; never written to disk.
    std::optional<std::string> master_key;
    std::optional<std::string> external_address;
    std::optional<quorral_utils::crypto::SecretString> session_passphrase;
    std::map<std::string, wallet::SecretBytes> evm_keys;
    std::map<std::string, std::string> evm_addresses;
    std::map<std::string, wallet::SecretBytes> solana_keys;
    std::map<std::string, std::string> solana_addresses;
    std::optional<wallet::SecretBytes> seed;  // 64 bytes
    bool session_active = false;
    std::set<std::string> admin_tokens;
    std::shared_ptr<SaveOrder> save_order = std::make_shared<SaveOrder>();

    AppState() = default;
    explicit AppState(AppStateData data) : AppStateData(std::move(data)) {}
    AppState(AppState&&) = default;
    AppState& operator=(AppState&&) = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // state.json from the runtime directory, or defaults when there is none.
    // A file that exists but cannot be read or parsed is an error: start-up
    // must stop rather than replace the user's data with defaults.
    static quorral_utils::error::Result<AppState> load_or_default();
    // Writes the persisted part to state.json (atomic replacement).
    // The snapshot for a save (under the lock); write it once the lock is released.
    PendingSave prepare_save() const;
    // prepare_save and write in one step, for callers that hold no shared lock.
    quorral_utils::error::Status save() const;
    // Puts the record first, keeps the newest 50, saves; a failed save is logged.
    void record_transaction(TransactionRecord record);

    UiState to_ui_state() const;
    // Applies one client command; nothing is returned, failures are logged.
    // Applies one action; the settings save it needs, if any, is returned to be
    // written after the lock is released.
    std::optional<PendingSave> take_action(UserAction action);
    // take_action followed by the save, for callers that hold no shared lock.
    void handle_action(UserAction action);

    // Replaces the settings keys the update carries; refuses an unknown network.
    // Does not save.
    quorral_utils::error::Status apply_settings_update(const SettingsUpdate& update);

    // Installs an opened session: the four maps, the seed, session_active.
    // Drops master_key when the main wallet address changes.
    void open_wallet_session(wallet::WalletSession session);
    // The address the backend identity belongs to: the open session's main
    // wallet, else the external wallet's.
    std::optional<std::string> main_identity() const;
    // Empties the four maps and the seed and clears session_active.
    void drop_wallet_session();
    // What every lock does: drop the session, clear the passphrase, the backend
    // key and the external identity, empty the admin tokens. `wallets` stays.
    void close_wallet_session();
};

// Two addresses name the same identity (letters compared without case; none equals none).
bool same_identity(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Runtime directory + "/state.json".
quorral_utils::error::Result<std::string> state_file_path();

}  // namespace vantelle_server::state
