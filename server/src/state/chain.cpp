/*
 * Holds a fixed table of eight networks and answers lookups by text id, by numeric chain id and
 * for two fixed rows, each giving a pointer or reference into the table. The token functions read
 * the USDT contract and decimals from the row matching a chain id, so the single token kind
 * depends on the same table.
 */
#include "state/chain.hpp"

namespace vantelle_server::chain {

namespace {
// Row order matters: kBaseRow and kSolanaRow index into this table, so moving a row means updating
// them.
constexpr std::array<NetworkEntry, kNetworkCount> kNetworks{{
    {"Ethereum", "ethereum", "https://ethereum-rpc.publicnode.com", "ETH", "0xdAC17F958D2ee523a2206206994597C13D831ec7",
     1, ChainFamily::Evm, 6},
    {"HyperEVM", "hyperevm", "https://rpc.hyperliquid.xyz/evm", "HYPE", "0xB8CE59FC3717ada4C02eaDF9682A9e934F625ebb",
     999, ChainFamily::Evm, 6},
    {"Arbitrum", "arbitrum", "https://arb1.arbitrum.io/rpc", "ETH", "0xFd086bC7CD5C481DCC9C85ebE478A1C0b69FCbb9", 42161,
     ChainFamily::Evm, 6},
    {"Monad", "monad", "https://rpc.monad.xyz", "MON", "0xe7cd86e13ac4309349f30b3435a9d337750fc82d", 143,
     ChainFamily::Evm, 6},
    {"Binance Smart Chain", "bsc", "https://bsc-dataseed.bnbchain.org", "BNB",
     "0x55d398326f99059fF775485246999027B3197955", 56, ChainFamily::Evm, 18},
    {"Base", "base", "https://mainnet.base.org", "ETH", "0xfde4C96c8593536E31F229EA8f37b2ADa2699bb2", 8453,
     ChainFamily::Evm, 6},
    {"Polygon", "polygon", "https://polygon-rpc.com", "POL", "0xc2132D05D31c914a87C6611C10748AEb04B58e8F", 137,
     ChainFamily::Evm, 6},
    {"Solana", "solana", "https://api.mainnet-beta.solana.com", "SOL", "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB",
     0, ChainFamily::Solana, 6},
}};
constexpr std::size_t kBaseRow = 5;
constexpr std::size_t kSolanaRow = 7;
constexpr std::array<Token, 1> kAllTokens{Token::Usdt};
}  // namespace

// Any value other than Evm gives "Solana".
std::string_view debug_text(ChainFamily family) { return family == ChainFamily::Evm ? "Evm" : "Solana"; }

const std::array<NetworkEntry, kNetworkCount>& networks() { return kNetworks; }

// Linear scan over the eight rows; the first row with an equal id wins.
const NetworkEntry* network_by_id(std::string_view id) {
    for (const auto& n : kNetworks)
        if (n.id == id) return &n;
    return nullptr;
}

// Chain id 0 finds the Solana row, the only row that carries 0.
const NetworkEntry* network_by_chain_id(std::uint64_t chain_id) {
    for (const auto& n : kNetworks)
        if (n.chain_id == chain_id) return &n;
    return nullptr;
}

const NetworkEntry& solana_network() { return kNetworks[kSolanaRow]; }
const NetworkEntry& base_network() { return kNetworks[kBaseRow]; }

// An unknown or empty id gives the Base row, never null.
const NetworkEntry& network_or_base(std::string_view id) {
    const auto* n = network_by_id(id);
    return n ? *n : base_network();
}

std::string_view symbol(Token) { return "USDT"; }

// The token argument is unused: every row carries exactly one contract, the USDT one.
std::optional<std::string_view> contract_address(Token, std::uint64_t chain_id) {
    if (const auto* n = network_by_chain_id(chain_id)) return n->usdt_address;
    return std::nullopt;
}

std::optional<std::uint8_t> token_decimals(Token, std::uint64_t chain_id) {
    if (const auto* n = network_by_chain_id(chain_id)) return n->usdt_decimals;
    return std::nullopt;
}

// Gives USDT for any chain id in the table, Solana's 0 included, and an empty list for any other
// id.
std::vector<Token> tokens_for_chain(std::uint64_t chain_id) {
    std::vector<Token> out;
    for (auto t : kAllTokens)
        if (contract_address(t, chain_id)) out.push_back(t);
    return out;
}

}  // namespace vantelle_server::chain
