/*
 * Loads, snapshots and writes the persisted part of the application state, projects the whole
 * state into the UI view, serializes that view, and manages the wallet session fields. Saving is
 * split in two: prepare_save serializes under the state lock and stamps a sequence number from the
 * shared SaveOrder, and PendingSave::write later takes the SaveOrder mutex and writes only if no
 * newer snapshot has reached the file. Session changes go through open_wallet_session,
 * drop_wallet_session and close_wallet_session, where close runs drop first and then clears the
 * identity fields.
 */
#include "state/app_state.hpp"

#include <algorithm>
#include <cctype>

#include "quorral_utils/core/text.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/json_text.hpp"
#include "state/runtime.hpp"

namespace vantelle_server::state {

namespace fs = quorral_utils::fs;
namespace json = quorral_utils::json;
using quorral_utils::error::extend_err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

namespace {
constexpr std::string_view kTarget = "vantelle_server::state";
}

// When the runtime path cannot be found, QU_TRY returns that error to the caller unchanged.
Result<std::string> state_file_path() {
    auto root = QU_TRY(get_runtime_path());
    return root + "/state.json";
}

Result<AppState> AppState::load_or_default() {
    auto path = QU_TRY(state_file_path());
    // A missing file is the first-run case and gives defaults; a file that is present but
    // unreadable or invalid comes back as an error with context.
    if (!fs::file_exists(path)) return AppState{};
    auto data = json::read_json_from_file<AppStateData>(path);
    if (!data) return fail(extend_err(std::move(data.error()), "loading state.json"));
    return AppState(std::move(*data));
}

// The pre-increment on the atomic counter gives each snapshot a unique sequence starting at 1; the
// cast serializes only the AppStateData base, so run-time and session fields never reach the file.
PendingSave AppState::prepare_save() const {
    return PendingSave{save_order, ++save_order->taken,
                       json::to_string_pretty(static_cast<const AppStateData&>(*this))};
}

Status PendingSave::write() const {
    auto path = QU_TRY(state_file_path());
    // The comparison and the write share one mutex, so two writers cannot interleave. Example:
    // snapshots 3 and 4 are taken, 4 is written first and sets written to 4, then 3 returns below
    // without touching the file.
    std::lock_guard lock(order->mutex);
    if (sequence <= order->written) return {};  // a newer snapshot is already on disk
    if (auto w = fs::write_string_to_file(path, text); !w)
        return fail(extend_err(extend_err(std::move(w.error()), "could not write JSON to file `" + path + "`"),
                               "saving state.json"));
    // Advanced only after a successful write, so a failed write does not cause older pending
    // snapshots to be skipped.
    order->written = sequence;
    return {};
}

Status AppState::save() const { return prepare_save().write(); }

// The record stays in memory even when the save fails; with 50 records already kept, the resize
// cuts off the oldest one.
void AppState::record_transaction(TransactionRecord record) {
    transactions.insert(transactions.begin(), std::move(record));
    if (transactions.size() > kMaxTransactions) transactions.resize(kMaxTransactions);
    if (auto s = save(); !s) QU_LOG_ERROR(kTarget, "Failed to persist transaction: {}", s.error().display());
}

UiState AppState::to_ui_state() const {
    UiState ui;
    ui.credits_balance = credits_balance;
    ui.special_credits = special_credits;
    ui.points_balance = points_balance;
    ui.feeds_active = feeds_active;
    ui.settings = settings;
    ui.backend_connected = backend_connected;
    ui.session_active = session_active;
    ui.external_address = external_address;
    ui.wallets = wallets;
    ui.transactions = transactions;
    ui.credit_transactions = credit_transactions;
    ui.pending_purchases = pending_purchases;
    ui.domains = domains;
    ui.news_items = news_items;
    ui.news_hourly_cost = news_hourly_cost;
    ui.domain_hourly_cost = domain_hourly_cost;
    ui.metrics = metrics;
    ui.metrics_time_series = metrics_time_series;
    // True only between the points update that first raised the balance from
    // zero and the next one, until the user acknowledges it.
    ui.show_points_earned_modal = previous_points_balance == 0 && points_balance > 0 && !has_seen_points_earned_modal;
    ui.show_update_modal = update_version.has_value();
    ui.update_version = update_version.value_or("");
    ui.update_release_notes = update_release_notes;
    return ui;
}

// QU_TRY returns before the assignment when apply_to fails, so the settings stay as they were.
Status AppState::apply_settings_update(const SettingsUpdate& update) {
    settings = QU_TRY(update.apply_to(settings));
    return {};
}

void AppState::open_wallet_session(wallet::WalletSession session) {
    // A backend key belongs to the identity that logged in; a session with
    // another main wallet must not speak to the backend as the previous one.
    auto main_id = wallet::wallet_id(0);
    // The new session's wallet 0 is looked up before its maps are moved in, while main_identity
    // still reports the old identity; a session without wallet 0 counts as no identity, and two
    // addresses differing only in letter case keep the key.
    auto now = session.evm_addresses.find(main_id);
    if (!same_identity(main_identity(),
                       now == session.evm_addresses.end() ? std::nullopt : std::optional<std::string>(now->second)))
        master_key.reset();
    evm_keys = std::move(session.evm_keys);
    evm_addresses = std::move(session.evm_addresses);
    solana_keys = std::move(session.solana_keys);
    solana_addresses = std::move(session.solana_addresses);
    seed = std::move(session.seed);
    session_active = true;
}

// Both absent is a match, exactly one absent is not, and two present values are compared without
// regard to case.
bool same_identity(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return quorral_utils::text::iequals(*a, *b);
}

// With an open session, a missing wallet 0 gives none rather than falling back to
// external_address.
std::optional<std::string> AppState::main_identity() const {
    if (session_active) {
        auto it = evm_addresses.find(wallet::wallet_id(0));
        if (it == evm_addresses.end()) return std::nullopt;
        return it->second;
    }
    return external_address;
}

void AppState::drop_wallet_session() {
    // The containers wipe their secret bytes as they release them.
    evm_keys.clear();
    evm_addresses.clear();
    solana_keys.clear();
    solana_addresses.clear();
    seed.reset();
    session_active = false;
}

// drop_wallet_session clears the maps, seed and flag; the lines after it clear what drop leaves in
// place.
void AppState::close_wallet_session() {
    drop_wallet_session();
    session_passphrase.reset();
    master_key.reset();
    external_address.reset();
    admin_tokens.clear();
}

// This text keeps the declared field order; ui_state_sorted_text and the envelope use sorted order
// instead.
std::string ui_state_to_string(const UiState& ui) {
    try {
        return json_text::to_text(ui, json_text::Order::Declared);
    } catch (const json_text::InvalidUtf8&) {
        return json::to_string(ui);  // refuses it the way every other writer does
    }
}

nlohmann::json ui_state_to_value(const UiState& ui) { return json::to_sorted(ui); }

// Gives none instead of throwing when a string in the state is not valid UTF-8.
std::optional<std::string> ui_state_sorted_text(const UiState& ui) {
    try {
        return json_text::to_text(ui, json_text::Order::Sorted);
    } catch (const json_text::InvalidUtf8&) {
        return std::nullopt;
    }
}

// Clears out first, so a caller can reuse one buffer across pushes.
void write_ui_state_envelope(std::string& out, const UiState& ui, std::uint64_t timestamp) {
    out.clear();
    out += R"({"type":"ui_state","timestamp":)";
    out += std::to_string(timestamp);
    out += R"(,"payload":)";
    // Kept so that a payload partly appended before the exception can be cut off, leaving valid
    // JSON: with timestamp 17 the result is then
    // {"type":"ui_state","timestamp":17,"payload":null}.
    const auto payload_start = out.size();
    try {
        json_text::append(out, ui, json_text::Order::Sorted);
    } catch (const json_text::InvalidUtf8&) {
        out.resize(payload_start);
        out += "null";
    }
    out += '}';
}

std::string ui_state_envelope_text(const UiState& ui, std::uint64_t timestamp) {
    std::string out;
    write_ui_state_envelope(out, ui, timestamp);
    return out;
}

}  // namespace vantelle_server::state
