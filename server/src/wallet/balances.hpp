// Balances of the wallet list: one chain query per balance, every failure read
// as "0.00", and the records clients see.
#pragma once

#include "state/shared_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/chain.hpp"
#include "wallet/manifest.hpp"
#include "wallet/wallet_list.hpp"

namespace vantelle_server::wallet {

// Every balance query gives up after this long.
inline constexpr std::uint64_t BALANCE_QUERY_TIMEOUT_SECS = 8;

// A hexadecimal quantity as balance text: leading "0x" (repeated) removed; empty
// or all zeros is "0.00"; more than 32 bytes or not hex is "0.00" too.
std::string balance_from_hex(std::string_view hex, unsigned decimals);

// The balance text of a getTokenAccountsByOwner result: the first account's
// tokenAmount "amount" (digits, optional "+", u64; else 0) with its "decimals".
std::string solana_token_balance_from_result(const nlohmann::json& result);

// eth_getBalance of the address, 18 decimals.
boost::asio::awaitable<std::string> query_native_balance(std::string rpc_url, std::string address);
// balanceOf(owner) on the contract with the token's decimals.
boost::asio::awaitable<std::string> query_erc20_balance(std::string rpc_url, std::string contract, unsigned decimals,
                                                        std::string owner);

// USDT balance of an EVM owner on the chain, with that chain's token decimals;
// "0.00" without asking when the owner is not an address or the chain has no contract.
boost::asio::awaitable<std::string> query_token_balance(std::string rpc_url, chain::Token token, std::string owner,
                                                        std::uint64_t chain_id);
// getBalance, 9 decimals.
boost::asio::awaitable<std::string> query_solana_native_balance(std::string rpc_url, std::string address);
// The owner's first token account of the mint, with the account's decimals.
boost::asio::awaitable<std::string> query_solana_token_balance(std::string rpc_url, std::string owner,
                                                               std::string mint);

// One list record: the stablecoin balances first, the native coin last, all queried at once.
boost::asio::awaitable<WalletListEntry> build_evm_wallet_list_entry(WalletEntry entry, std::string address,
                                                                    std::optional<std::string> solana_address,
                                                                    std::string rpc_url, std::string native_symbol,
                                                                    std::uint64_t chain_id);
boost::asio::awaitable<WalletListEntry> build_solana_wallet_list_entry(WalletEntry entry, std::string address,
                                                                       std::string rpc_url, std::string native_symbol);

// Rebuilds `wallets` from the manifest and the session's addresses (or the
// external wallet) with balances from the selected network. Every query runs
// at once; no lock is held while they run; the last refresh to finish wins.
boost::asio::awaitable<void> refresh_all_balances(state::SharedState& shared);

}  // namespace vantelle_server::wallet
