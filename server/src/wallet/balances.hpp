// Balances of the wallet list: one chain query per balance, every failure read
// as "0.00", and the records clients see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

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
boost::asio::awaitable<std::string> query_erc20_balance(std::string rpc_url, std::string contract,
                                                        unsigned decimals, std::string owner);

}  // namespace vantelle_server::wallet
