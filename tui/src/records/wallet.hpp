// The client's copies of the wallet, transaction and domain lists of a snapshot.
// Read only; amounts and balances stay the decimal texts the server sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"

namespace vantelle::app {

// The enumerators' values index kTypeNames in wallet.cpp. A new enumerator needs its name at the
// same position there, or the reader and writer go out of step.
enum class TransactionType : std::uint8_t { Fund, Refund, Withdraw, Transfer, Purchase };
// Confirmed is 0 and Failed is 1, matching the order of kStatusNames.
enum class TransactionStatus : std::uint8_t { Confirmed, Failed };

}  // namespace vantelle::app

// The two enumerations read a variant name, or an object whose one key names a
// variant and holds null.
template <>
struct quorral_utils::json::Codec<vantelle::app::TransactionType> {
    // Accepts "Failed" or {"Failed": null}; an unknown name fails the read.
    static void read(Reader& r, vantelle::app::TransactionType& out);
    // Always writes the bare name, never the object form.
    static nlohmann::ordered_json write(vantelle::app::TransactionType v);
};
template <>
struct quorral_utils::json::Codec<vantelle::app::TransactionStatus> {
    static void read(Reader& r, vantelle::app::TransactionStatus& out);
    static nlohmann::ordered_json write(vantelle::app::TransactionStatus v);
};

namespace vantelle::app {

// A token and its balance, both kept as the server's texts. Neither field carries defaulted.
struct TokenBalance {
    std::string token;
    std::string balance;
    bool operator==(const TokenBalance&) const = default;
};
QU_JSON_RECORD(TokenBalance, field("token", &TokenBalance::token), field("balance", &TokenBalance::balance))

struct WalletEntry {
    std::string id;
    std::string wallet_type;  // "Main", "Agent"
    std::string label;
    std::string address;
    // balances has no defaulted marker, unlike the list members of UiState.
    std::vector<TokenBalance> balances;
    bool operator==(const WalletEntry&) const = default;
};
QU_JSON_RECORD(WalletEntry, field("id", &WalletEntry::id), field("wallet_type", &WalletEntry::wallet_type),
               field("label", &WalletEntry::label), field("address", &WalletEntry::address),
               field("balances", &WalletEntry::balances))

struct TransactionRecord {
    // Fund and Confirmed are only in-memory defaults. transaction_type has no defaulted marker,
    // while status and error do.
    TransactionType transaction_type = TransactionType::Fund;
    std::string amount;
    std::string token;
    std::string from_label;
    std::string to_label;
    std::string transaction_hash;
    // In TransactionRecord the timestamp has no defaulted marker, whereas in
    // CreditTransactionEntry it does.
    std::uint64_t timestamp = 0;
    TransactionStatus status = TransactionStatus::Confirmed;
    std::optional<std::string> error;
    bool operator==(const TransactionRecord&) const = default;
};
QU_JSON_RECORD(TransactionRecord, field("transaction_type", &TransactionRecord::transaction_type),
               field("amount", &TransactionRecord::amount), field("token", &TransactionRecord::token),
               field("from_label", &TransactionRecord::from_label), field("to_label", &TransactionRecord::to_label),
               field("transaction_hash", &TransactionRecord::transaction_hash),
               field("timestamp", &TransactionRecord::timestamp),
               field("status", &TransactionRecord::status, defaulted),
               field("error", &TransactionRecord::error, defaulted))

struct CreditTransactionEntry {
    std::string tx_type;
    std::string amount;
    std::uint64_t timestamp = 0;
    // nullopt when the server sends no status.
    std::optional<std::string> status;  // "Pending", "Failed"
    bool operator==(const CreditTransactionEntry&) const = default;
};
// tx_type and amount carry no defaulted marker; timestamp and status do.
QU_JSON_RECORD(CreditTransactionEntry, field("tx_type", &CreditTransactionEntry::tx_type),
               field("amount", &CreditTransactionEntry::amount),
               field("timestamp", &CreditTransactionEntry::timestamp, defaulted),
               field("status", &CreditTransactionEntry::status, defaulted))

struct PendingPurchase {
    std::string transaction_hash;
    std::string token;
    std::string amount;
    // chain_id is the only field of PendingPurchase marked defaulted.
    std::uint64_t chain_id = 0;
    std::uint64_t timestamp = 0;
    // retries is a 32-bit unsigned count.
    std::uint32_t retries = 0;
    std::optional<std::string> last_error;
    bool operator==(const PendingPurchase&) const = default;
};
// `last_error` keeps its place in the array form (it may be null there, not left out).
QU_JSON_RECORD(PendingPurchase, field("transaction_hash", &PendingPurchase::transaction_hash),
               field("token", &PendingPurchase::token), field("amount", &PendingPurchase::amount),
               field("chain_id", &PendingPurchase::chain_id, defaulted),
               field("timestamp", &PendingPurchase::timestamp), field("retries", &PendingPurchase::retries),
               field("last_error", &PendingPurchase::last_error))

struct UiDomainEntry {
    std::string id;
    std::string subdomain;
    std::string full_domain;
    std::uint64_t created_at = 0;
    // The port fits 16 bits. Unlike created_at and the last three fields, local_port has no
    // defaulted marker.
    std::optional<std::uint16_t> local_port;
    bool tunnel_active = false;
    std::string kind;  // "external" for the user's own domain
    // verified and tunnel_active are false unless the server sets them.
    bool verified = false;
    bool operator==(const UiDomainEntry&) const = default;
};
QU_JSON_RECORD(UiDomainEntry, field("id", &UiDomainEntry::id), field("subdomain", &UiDomainEntry::subdomain),
               field("full_domain", &UiDomainEntry::full_domain),
               field("created_at", &UiDomainEntry::created_at, defaulted),
               field("local_port", &UiDomainEntry::local_port),
               field("tunnel_active", &UiDomainEntry::tunnel_active, defaulted),
               field("kind", &UiDomainEntry::kind, defaulted), field("verified", &UiDomainEntry::verified, defaulted))

}  // namespace vantelle::app
