// The networks the wallet works on: seven EVM chains and Solana.
// Constant data; every lookup returns a reference into the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantelle_server::chain {

enum class ChainFamily : std::uint8_t { Evm = 0, Solana = 1 };

// "Evm" or "Solana", for log lines.
std::string_view debug_text(ChainFamily family);

struct NetworkEntry {
    std::string_view display_name;
    std::string_view id;
    std::string_view default_rpc_url;
    std::string_view native_symbol;
    std::string_view usdt_address;  // ERC-20 contract, or the SPL mint on Solana
    std::uint64_t chain_id;         // 0 on Solana
    ChainFamily family;
    // Base-unit decimals of the USDT contract above: the BSC token has 18, the others 6.
    std::uint8_t usdt_decimals;
};

inline constexpr std::size_t kNetworkCount = 8;
const std::array<NetworkEntry, kNetworkCount>& networks();

// Exact, case-sensitive match of the id.
const NetworkEntry* network_by_id(std::string_view id);
const NetworkEntry* network_by_chain_id(std::uint64_t chain_id);
const NetworkEntry& solana_network();
// The row callers use when a stored id is not in the table.
const NetworkEntry& base_network();
// The row of `id`, or Base when the table does not know it.
const NetworkEntry& network_or_base(std::string_view id);

// Kinds of token with one contract per network.
enum class Token : std::uint8_t { Usdt };

std::string_view symbol(Token token);  // "USDT"
std::optional<std::string_view> contract_address(Token token, std::uint64_t chain_id);
// Decimals of the token's contract on that chain; none for a chain outside the table.
std::optional<std::uint8_t> token_decimals(Token token, std::uint64_t chain_id);
std::vector<Token> tokens_for_chain(std::uint64_t chain_id);

}  // namespace vantelle_server::chain
