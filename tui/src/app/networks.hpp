// The eight networks the wallet works on, by fixed index.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vantelle::app {

struct NetworkInfo {
    std::string_view id;
    std::string_view display_name;
    std::string_view native_symbol;
    std::string_view default_rpc;
};

inline constexpr std::array<NetworkInfo, 8> kNetworks{{
    {"ethereum", "Ethereum", "ETH", "https://ethereum-rpc.publicnode.com"},
    {"hyperevm", "HyperEVM", "HYPE", "https://rpc.hyperliquid.xyz/evm"},
    {"arbitrum", "Arbitrum", "ETH", "https://arb1.arbitrum.io/rpc"},
    {"monad", "Monad", "MON", "https://rpc.monad.xyz"},
    {"bsc", "Binance Smart Chain", "BNB", "https://bsc-dataseed.bnbchain.org"},
    {"base", "Base", "ETH", "https://mainnet.base.org"},
    {"polygon", "Polygon", "POL", "https://polygon-rpc.com"},
    {"solana", "Solana", "SOL", "https://api.mainnet-beta.solana.com"},
}};

inline constexpr std::size_t kDefaultNetworkIndex = 5;

// Exact id match; anything else is Base (5).
std::size_t network_index_for_id(std::string_view id);
// "ETH" for ids outside the table.
std::string_view native_symbol_for_network(std::string_view id);

}  // namespace vantelle::app
