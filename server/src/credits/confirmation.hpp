// The second half of a credit purchase: telling the backend about the paid
// transfer, closing the purchase as confirmed or failed, and resubmitting
// what is still pending on each connector pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "state/records.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::credits {

// Refusals by the backend after which a purchase is closed as failed.
inline constexpr std::uint32_t MAX_PURCHASE_RETRIES = 10;

// The outcome of one submission.
struct PurchaseResult {
    enum class Kind : std::uint8_t { Confirmed, AlreadyProcessed, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // Confirmed: the backend's body; Failed: the error
    // Failed only: the backend itself refused the purchase (counts toward the
    // limit). Transport errors, a missing key or another identity, a busy or
    // failing backend and "not seen yet" answers do not.
    bool definitive = false;
};

// Spacing of the attempts of one entry: base, doubled per failed attempt, up to cap.
struct RetryPolicy {
    std::chrono::seconds base{5};
    std::chrono::seconds cap{600};
    std::uint64_t delay_after(std::uint32_t attempts) const;
};

// The backend statuses that are its verdict on the purchase itself.
bool is_definitive_rejection(unsigned status);

// One submission of `entry` to the backend, with the key held right now and
// only when that key belongs to the entry's payer. Never fails otherwise.
boost::asio::awaitable<PurchaseResult> submit_purchase_to_backend(const AppData& app,
                                                                  const state::PendingPurchase& entry);

// Removes the entry and writes the confirmed history record only when an
// entry was there to remove (a second confirmation of one hash adds nothing);
// then refreshes the credit balance and saves. True when it recorded.
boost::asio::awaitable<bool> confirm_purchase(const AppData& app, std::string hash, std::string token,
                                              std::string amount);

// Removes the entry and writes the failed history record (with what a
// resubmission needs) when an entry was there to remove.
boost::asio::awaitable<bool> fail_purchase(const AppData& app, std::string hash, std::string failure);

// Stores a failed submission on the live entry: `retries` grows only for a
// definitive refusal; the next attempt waits per `policy`. Saves.
boost::asio::awaitable<void> note_failed_attempt(const AppData& app, const std::string& hash,
                                                 const PurchaseResult& result, const RetryPolicy& policy);

// One pass over the pending purchases (the connector calls it); takes the
// state lock itself and never fails.
boost::asio::awaitable<void> retry_pending_purchases(const AppData& app, RetryPolicy policy = {});

}  // namespace vantelle_server::credits
