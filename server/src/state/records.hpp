// Records the server keeps about money, news and domains, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::state {

enum class TransactionType : std::uint8_t { Fund, Refund, Withdraw, Transfer, Purchase };
QU_JSON_ENUM(TransactionType, {TransactionType::Fund, "Fund"}, {TransactionType::Refund, "Refund"},
             {TransactionType::Withdraw, "Withdraw"}, {TransactionType::Transfer, "Transfer"},
             {TransactionType::Purchase, "Purchase"})

// Pending: broadcast, and the chain has not yet said whether it went through.
enum class TransactionStatus : std::uint8_t { Confirmed, Failed, Pending };
QU_JSON_ENUM(TransactionStatus, {TransactionStatus::Confirmed, "Confirmed"}, {TransactionStatus::Failed, "Failed"},
             {TransactionStatus::Pending, "Pending"})

// One entry of the wallet history.
struct TransactionRecord {
    TransactionType transaction_type = TransactionType::Fund;
    std::string amount;
    std::string token;
    std::string from_label;
    std::string to_label;
    std::string transaction_hash;
    std::uint64_t timestamp = 0;
    TransactionStatus status = TransactionStatus::Confirmed;
    std::optional<std::string> error;
    // A failed credit purchase keeps what a resubmission needs; absent elsewhere.
    std::optional<std::uint64_t> chain_id;
    std::optional<std::string> chain;
    std::optional<std::string> solana_address;
    std::optional<std::string> solana_signature;

    bool operator==(const TransactionRecord&) const = default;
};
QU_JSON_RECORD(TransactionRecord, field("transaction_type", &TransactionRecord::transaction_type),
               field("amount", &TransactionRecord::amount), field("token", &TransactionRecord::token),
               field("from_label", &TransactionRecord::from_label), field("to_label", &TransactionRecord::to_label),
               field("transaction_hash", &TransactionRecord::transaction_hash),
               field("timestamp", &TransactionRecord::timestamp),
               field("status", &TransactionRecord::status, defaulted),
               field("error", &TransactionRecord::error, defaulted),
               field("chain_id", &TransactionRecord::chain_id, defaulted).skip_if_none(),
               field("chain", &TransactionRecord::chain, defaulted).skip_if_none(),
               field("solana_address", &TransactionRecord::solana_address, defaulted).skip_if_none(),
               field("solana_signature", &TransactionRecord::solana_signature, defaulted).skip_if_none())

// A credit purchase paid on chain and not yet confirmed by the backend.
struct PendingPurchase {
    std::string transaction_hash;
    std::string token;
    std::string amount;
    std::uint64_t chain_id = 0;
    std::optional<std::string> chain;
    std::optional<std::string> solana_address;
    std::optional<std::string> solana_signature;
    std::uint64_t timestamp = 0;
    std::uint32_t retries = 0;
    std::optional<std::string> last_error;
    // The backend identity the purchase was made for; files written before it
    // was kept have none.
    std::optional<std::string> payer_address;
    // Every failed submission (`retries` counts only the backend's refusals),
    // and when the next one may run (Unix seconds), for the back-off. All three
    // are left out while unset, and may be missing in older files, arrays too.
    std::optional<std::uint32_t> attempts;
    std::optional<std::uint64_t> next_attempt_at;

    bool operator==(const PendingPurchase&) const = default;
};
QU_JSON_RECORD(PendingPurchase, field("transaction_hash", &PendingPurchase::transaction_hash),
               field("token", &PendingPurchase::token), field("amount", &PendingPurchase::amount),
               field("chain_id", &PendingPurchase::chain_id, defaulted), field("chain", &PendingPurchase::chain),
               field("solana_address", &PendingPurchase::solana_address),
               field("solana_signature", &PendingPurchase::solana_signature),
               field("timestamp", &PendingPurchase::timestamp), field("retries", &PendingPurchase::retries),
               field("last_error", &PendingPurchase::last_error),
               field("payer_address", &PendingPurchase::payer_address, defaulted).skip_if_none(),
               field("attempts", &PendingPurchase::attempts, defaulted).skip_if_none(),
               field("next_attempt_at", &PendingPurchase::next_attempt_at, defaulted).skip_if_none())

// One entry of the credit history as the backend reports it (written only).
struct CreditTransactionEntry {
    std::string tx_type;
    std::string amount;
    std::uint64_t timestamp = 0;
    std::optional<std::string> status;

    bool operator==(const CreditTransactionEntry&) const = default;
};
QU_JSON_RECORD(CreditTransactionEntry, field("tx_type", &CreditTransactionEntry::tx_type),
               field("amount", &CreditTransactionEntry::amount), field("timestamp", &CreditTransactionEntry::timestamp),
               field("status", &CreditTransactionEntry::status))

// Free credit allowances reported with the credit balance.
struct SpecialCredits {
    std::string free_persona_credits;
    std::string free_domains_credits;
    std::string free_web_search_credits;

    bool operator==(const SpecialCredits&) const = default;
};
QU_JSON_RECORD(SpecialCredits, field("free_persona_credits", &SpecialCredits::free_persona_credits, defaulted),
               field("free_domains_credits", &SpecialCredits::free_domains_credits, defaulted),
               field("free_web_search_credits", &SpecialCredits::free_web_search_credits, defaulted))

// One article of the news feed.
struct NewsItem {
    std::string id;
    std::uint64_t timestamp = 0;
    std::string category;
    std::string headline;
    std::string summary;
    std::string source;
    std::optional<std::string> link;  // left out of the JSON when absent

    bool operator==(const NewsItem&) const = default;
};
QU_JSON_RECORD(NewsItem, field("id", &NewsItem::id), field("timestamp", &NewsItem::timestamp),
               field("category", &NewsItem::category), field("headline", &NewsItem::headline),
               field("summary", &NewsItem::summary), field("source", &NewsItem::source),
               field("link", &NewsItem::link, defaulted).skip_if_none())

// A domain the signed-in user holds at the backend.
struct DomainEntry {
    std::string id;
    std::string subdomain;
    std::string full_domain;
    std::uint64_t created_at = 0;
    std::optional<std::uint16_t> local_port;
    bool tunnel_active = false;
    std::string kind;
    bool verified = false;

    bool operator==(const DomainEntry&) const = default;
};
QU_JSON_RECORD(DomainEntry, field("id", &DomainEntry::id), field("subdomain", &DomainEntry::subdomain),
               field("full_domain", &DomainEntry::full_domain), field("created_at", &DomainEntry::created_at),
               field("local_port", &DomainEntry::local_port), field("tunnel_active", &DomainEntry::tunnel_active),
               field("kind", &DomainEntry::kind, defaulted), field("verified", &DomainEntry::verified, defaulted))

}  // namespace vantelle_server::state
