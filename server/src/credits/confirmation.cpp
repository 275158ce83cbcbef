/*
 * Sends pending credit purchases to the backend and turns each one into a confirmed or failed
 * transaction record in the shared state. retry_pending_purchases takes a snapshot of the pending
 * list and, for each entry, checks the signed-in identity, the retry limit and the backoff time.
 * It then calls submit_purchase_to_backend and passes the result to confirm_purchase or
 * note_failed_attempt. State is read and written through the app's state locks, and each lock is
 * released before a backend request is awaited. Pending entries are found by transaction hash.
 */
#include "credits/confirmation.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"

namespace vantelle_server::credits {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using state::PendingPurchase;
using state::TransactionRecord;
using state::TransactionStatus;
using state::TransactionType;

namespace {

constexpr const char* LOG = "vantelle_server::credits";

// Defaults to non-definitive: only the backend's explicit rejections set the flag, and only those
// count toward the retry limit.
PurchaseResult failed(std::string text, bool definitive = false) {
    PurchaseResult r;
    r.kind = PurchaseResult::Kind::Failed;
    r.text = std::move(text);
    r.definitive = definitive;
    return r;
}

// Never definitive, so a missing key or a wrong identity delays the purchase without using up
// retries.
PurchaseResult unavailable(const std::string& hash, const std::string& why) {
    std::string text = "backend unavailable: " + why;
    QU_LOG_ERROR(LOG, "Backend unavailable for purchase {}: {}", hash, text);
    return failed(std::move(text));
}

// An absent value becomes JSON null, so the key is always in the body.
nlohmann::json optional_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// ordered_json keeps the keys in insertion order in the dumped text.
std::string submission_body(const PendingPurchase& e) {
    nlohmann::ordered_json body;
    body["tx_hash"] = e.transaction_hash;
    body["token"] = e.token;
    body["amount"] = e.amount;
    body["chain_id"] = e.chain_id;
    body["chain"] = optional_text(e.chain);
    body["solana_address"] = optional_text(e.solana_address);
    body["solana_signature"] = optional_text(e.solana_signature);
    return body.dump();
}

TransactionRecord purchase_record(const PendingPurchase& e, TransactionStatus status, std::uint64_t timestamp) {
    TransactionRecord r;
    r.transaction_type = TransactionType::Purchase;
    r.amount = e.amount;
    r.token = e.token;
    r.from_label = "Main Wallet";
    r.to_label = "Credits";
    r.transaction_hash = e.transaction_hash;
    r.timestamp = timestamp;
    r.status = status;
    return r;
}

// Removes every entry with the hash; the first of them, if any.
std::optional<PendingPurchase> take_entry(std::vector<PendingPurchase>& list, const std::string& hash) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.transaction_hash == hash; });
    if (it == list.end()) return std::nullopt;
    PendingPurchase first = *it;
    // Duplicates of the hash are removed with the first, so one confirmation or failure closes
    // every copy.
    std::erase_if(list, [&](const auto& p) { return p.transaction_hash == hash; });
    return first;
}

}  // namespace

// Doubles base per attempt up to cap. With base 10 and cap 100, attempts 1..5 give 10, 20, 40, 80,
// and 160 clamped to 100. The loop stops once delay reaches cap, so a large attempt count cannot
// overflow.
std::uint64_t RetryPolicy::delay_after(std::uint32_t attempts) const {
    if (attempts == 0) return 0;
    std::uint64_t delay = std::uint64_t(base.count());
    for (std::uint32_t i = 1; i < attempts && delay < std::uint64_t(cap.count()); ++i) delay *= 2;
    return std::min(delay, std::uint64_t(cap.count()));
}

bool is_definitive_rejection(unsigned status) {
    // The backend looked at the transfer and refused it. Anything else (its
    // own failures, time-outs, refused credentials, a transaction it cannot
    // see yet) may go away by itself and must not use up the attempts.
    return status == 400 || status == 402 || status == 410 || status == 422;
}

asio::awaitable<PurchaseResult> submit_purchase_to_backend(const AppData& app, const PendingPurchase& entry) {
    const std::string& hash = entry.transaction_hash;
    std::string key;
    {
        // The key is copied inside this scope so the read lock is released before the request is
        // awaited.
        auto st = co_await app.state->read();
        if (!st->master_key) co_return unavailable(hash, std::string(backend::MASTER_KEY_MISSING));
        // The key must be the payer's: after a lock and another sign-in the
        // credits would land on someone else's account.
        if (entry.payer_address && !state::same_identity(st->main_identity(), entry.payer_address))
            co_return unavailable(hash, "signed in as another identity than the payer " + *entry.payer_address);
        key = *st->master_key;
    }
    qhttp::Request req;
    req.method = qhttp::Method::Post;
    req.url = backend::join_url(backend::backend_url(), "/api/credits/purchase");
    req.timeout = backend::REQUEST_TIMEOUT;
    req.headers.push_back({"Authorization", "Bearer " + key});
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = submission_body(entry);
    auto res = co_await qhttp::request(app.http_client, std::move(req));
    if (!res)
        co_return unavailable(hash, "backend request failed: " + std::string(res.error().message_or_placeholder()));
    if (res->status >= 200 && res->status <= 299) {
        // A 2xx with an unreadable body is still a confirmation; "{}" stands in for the body.
        std::string body = res->body_error ? std::string("{}") : std::move(res->body);
        QU_LOG_INFO(LOG, "Credits purchased successfully ({}): {}", hash, body);
        PurchaseResult r;
        r.kind = PurchaseResult::Kind::Confirmed;
        r.text = std::move(body);
        co_return r;
    }
    // 409 means the backend already credited this hash, and the caller closes the entry as for a
    // confirmation.
    if (res->status == 409) {
        QU_LOG_INFO(LOG, "Purchase {} already processed (409 Conflict)", hash);
        PurchaseResult r;
        r.kind = PurchaseResult::Kind::AlreadyProcessed;
        co_return r;
    }
    std::string text = qhttp::status_text(res->status) + ": " + (res->body_error ? std::string() : res->body);
    QU_LOG_ERROR(LOG, "Backend credit verification failed for {}: {}", hash, text);
    co_return failed(std::move(text), is_definitive_rejection(res->status));
}

// The caller's token and amount replace the entry's in the record. A second call for a hash
// already taken finds nothing and records nothing, but still refreshes the balance and saves.
// Returns whether a record was written.
asio::awaitable<bool> confirm_purchase(const AppData& app, std::string hash, std::string token, std::string amount) {
    bool recorded = false;
    {
        auto st = co_await app.state->write();
        if (auto entry = take_entry(st->pending_purchases, hash)) {
            auto record = purchase_record(*entry, TransactionStatus::Confirmed, entry->timestamp);
            record.token = std::move(token);
            record.amount = std::move(amount);
            st->record_transaction(std::move(record));
            recorded = true;
        }
    }
    if (!recorded) QU_LOG_DEBUG(LOG, "Purchase {} was already closed; no second record", hash);
    // If the balance query fails, the stored balances stay as they were.
    if (auto credits = co_await backend::query_credits_balance(app)) {
        auto st = co_await app.state->write();
        st->credits_balance = std::move(credits->first);
        st->special_credits = std::move(credits->second);
    }
    {
        auto st = co_await app.state->read();
        // The save runs under a read lock because it only reads the state.
        if (auto s = st->save(); !s)
            QU_LOG_ERROR(LOG, "Failed to save after confirming purchase: {}", s.error().display());
    }
    co_return recorded;
}

asio::awaitable<bool> fail_purchase(const AppData& app, std::string hash, std::string failure) {
    auto st = co_await app.state->write();
    auto entry = take_entry(st->pending_purchases, hash);
    // False when the entry is already gone, so no second record is written.
    if (!entry) co_return false;
    auto record = purchase_record(*entry, TransactionStatus::Failed, entry->timestamp);
    record.error = std::move(failure);
    // What the backend needs to credit it later, should the user ask.
    record.chain_id = entry->chain_id;
    record.chain = entry->chain;
    record.solana_address = entry->solana_address;
    record.solana_signature = entry->solana_signature;
    st->record_transaction(std::move(record));  // saves, and logs its own failure
    co_return true;
}

asio::awaitable<void> note_failed_attempt(const AppData& app, const std::string& hash, const PurchaseResult& result,
                                          const RetryPolicy& policy) {
    // The entry may have been removed since the snapshot. The state is saved either way.
    auto st = co_await app.state->write();
    auto it = std::find_if(st->pending_purchases.begin(), st->pending_purchases.end(),
                           [&](const auto& p) { return p.transaction_hash == hash; });
    if (it != st->pending_purchases.end()) {
        // retries counts only definitive rejections and decides the permanent failure. attempts
        // counts every failure and sets the backoff: the first failure gives attempts 1 and a wait
        // of delay_after(1), which is base.
        if (result.definitive) it->retries += 1;
        it->attempts = it->attempts.value_or(0) + 1;
        it->last_error = result.text;
        it->next_attempt_at = quorral_utils::time::now_seconds() + policy.delay_after(*it->attempts);
    }
    if (auto s = st->save(); !s) QU_LOG_ERROR(LOG, "Failed to save retry state: {}", s.error().display());
}

// Works on a copy of the list, so entries closed during the loop are looked up again by hash in
// each helper.
asio::awaitable<void> retry_pending_purchases(const AppData& app, RetryPolicy policy) {
    std::vector<PendingPurchase> pending;
    std::optional<std::string> identity;
    bool has_key = false;
    {
        auto st = co_await app.state->read();
        pending = st->pending_purchases;
        identity = st->main_identity();
        has_key = st->master_key.has_value();
    }
    if (pending.empty()) co_return;
    QU_LOG_INFO(LOG, "Processing {} pending purchase(s)", pending.size());
    // Without a key every submission would fail as unavailable, so the whole pass is skipped.
    if (!has_key) {
        QU_LOG_WARN(LOG, "Cannot retry pending purchases -- no master key (wallet may be locked)");
        co_return;
    }
    for (const auto& entry : pending) {
        const std::string& hash = entry.transaction_hash;
        // An entry of another identity stays pending untouched until that identity signs in.
        if (entry.payer_address && !state::same_identity(identity, entry.payer_address)) {
            QU_LOG_DEBUG(LOG, "Pending purchase {} belongs to {}; waiting for that identity", hash,
                         *entry.payer_address);
            continue;
        }
        // Checked before the backoff time, so an entry at the limit is failed without another
        // request.
        if (entry.retries >= MAX_PURCHASE_RETRIES) {
            std::string text = "max retries (" + std::to_string(MAX_PURCHASE_RETRIES) +
                               ") reached: " + entry.last_error.value_or("unknown error");
            QU_LOG_ERROR(LOG, "Purchase {} failed permanently after {} retries: {}", hash, entry.retries, text);
            co_await fail_purchase(app, hash, std::move(text));
            continue;
        }
        // An entry with no next_attempt_at counts as 0 and is due at once.
        if (entry.next_attempt_at.value_or(0) > quorral_utils::time::now_seconds()) continue;  // backing off
        auto result = co_await submit_purchase_to_backend(app, entry);
        switch (result.kind) {
            case PurchaseResult::Kind::Confirmed:
                // attempts comes from the snapshot, so +1 names the attempt just made.
                QU_LOG_INFO(LOG, "Pending purchase {} confirmed on retry {}", hash, entry.attempts.value_or(0) + 1);
                co_await confirm_purchase(app, hash, entry.token, entry.amount);
                break;
            case PurchaseResult::Kind::AlreadyProcessed:
                QU_LOG_INFO(LOG, "Pending purchase {} already processed by backend", hash);
                co_await confirm_purchase(app, hash, entry.token, entry.amount);
                break;
            case PurchaseResult::Kind::Failed:
                QU_LOG_WARN(LOG, "Retry {} for purchase {} failed: {}", entry.attempts.value_or(0) + 1, hash,
                            result.text);
                co_await note_failed_attempt(app, hash, result, policy);
                break;
        }
    }
}

}  // namespace vantelle_server::credits
