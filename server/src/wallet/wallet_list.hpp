// The wallet list as clients see it: addresses and balances of every wallet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::wallet {

struct TokenBalance {
    std::string token;    // symbol
    std::string balance;  // decimal amount

    bool operator==(const TokenBalance&) const = default;
};
QU_JSON_RECORD(TokenBalance, field("token", &TokenBalance::token), field("balance", &TokenBalance::balance))

struct WalletListEntry {
    std::string id;  // "wallet-{index}"
    WalletType wallet_type = WalletType::Main;
    std::string label;
    std::string address;                        // EVM
    std::optional<std::string> solana_address;  // left out of the JSON when absent
    std::vector<TokenBalance> balances;

    bool operator==(const WalletListEntry&) const = default;
};
QU_JSON_RECORD(WalletListEntry, field("id", &WalletListEntry::id), field("wallet_type", &WalletListEntry::wallet_type),
               field("label", &WalletListEntry::label), field("address", &WalletListEntry::address),
               field("solana_address", &WalletListEntry::solana_address).skip_if_none(),
               field("balances", &WalletListEntry::balances))

}  // namespace vantelle_server::wallet
