// JSON-RPC 2.0 client of a Solana node: the generic call, latest blockhash,
// transaction submission, SOL balance and the owner's token account of a mint.
// Part of the `solana` module; transactions themselves are built elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/net/http.hpp"
#include "quorral_utils/chain/rpc.hpp"

namespace quorral_utils::solana {

using error::Result;

// The same request record and writer as the EVM client's.
using RpcRequest = rpc::RpcRequest;

struct TokenAccountBalance {
    std::uint64_t raw_amount = 0;
    std::uint8_t decimals = 0;
    std::string display_amount;
    bool operator==(const TokenAccountBalance&) const = default;
};

// Shared by reference between tasks; every operation may run concurrently.
class SolanaRpcClient {
public:
    static SolanaRpcClient with_timeout(std::string_view url, std::uint64_t timeout_secs);

    SolanaRpcClient(const SolanaRpcClient&) = delete;
    SolanaRpcClient& operator=(const SolanaRpcClient&) = delete;

    // The reply's "result" member; null is returned as null.
    boost::asio::awaitable<Result<nlohmann::json>> call(std::string method, nlohmann::json params);
    boost::asio::awaitable<Result<std::string>> get_latest_blockhash();
    // Wire bytes of a signed transaction; the signature the node reports.
    boost::asio::awaitable<Result<std::string>> send_transaction(std::span<const std::uint8_t> wire);
    boost::asio::awaitable<Result<std::uint64_t>> get_balance_lamports(std::string address);
    // The first token account of `owner` for `mint`, or none when it has none.
    boost::asio::awaitable<Result<std::optional<std::pair<std::string, TokenAccountBalance>>>> get_token_account(
        std::string owner, std::string mint);

    const http::HttpClient& http() const { return http_; }

private:
    explicit SolanaRpcClient(http::HttpClient client) : http_(std::move(client)) {}

    http::HttpClient http_;
    std::atomic<std::uint64_t> next_id_{1};
};

// Reads the first entry of a getTokenAccountsByOwner result. Exposed for tests.
std::optional<std::pair<std::string, TokenAccountBalance>> first_token_account(const nlohmann::json& result);

}  // namespace quorral_utils::solana
