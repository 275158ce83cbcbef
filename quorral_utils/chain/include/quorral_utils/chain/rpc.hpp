// JSON-RPC 2.0 client of an EVM node: the generic call, gas price, nonce,
// raw-transaction submission and the receipt wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/net/http.hpp"
#include "quorral_utils/core/json.hpp"

namespace quorral_utils::rpc {

using error::Result;

struct RpcRequest {
    std::string jsonrpc = "2.0";
    std::string method;
    nlohmann::json params;  // objects inside are written with sorted keys
    std::uint64_t id = 0;
};
QU_JSON_RECORD(RpcRequest, field("jsonrpc", &RpcRequest::jsonrpc), field("method", &RpcRequest::method),
               field("params", &RpcRequest::params), field("id", &RpcRequest::id))

struct RpcError {
    std::int64_t code = 0;
    std::string message;
    bool operator==(const RpcError&) const = default;
};
QU_JSON_RECORD(RpcError, field("code", &RpcError::code), field("message", &RpcError::message))

struct RpcResponse {
    std::string jsonrpc;
    std::optional<nlohmann::json> result;  // null reads as absent
    std::optional<RpcError> error;
    std::uint64_t id = 0;
};
QU_JSON_RECORD(RpcResponse, field("jsonrpc", &RpcResponse::jsonrpc), field("result", &RpcResponse::result),
               field("error", &RpcResponse::error), field("id", &RpcResponse::id))

struct Log {
    std::string address;
    std::vector<std::string> topics;
    std::string data;
    bool operator==(const Log&) const = default;
};
QU_JSON_RECORD(Log, field("address", &Log::address), field("topics", &Log::topics), field("data", &Log::data))

struct TransactionReceipt {
    std::string transaction_hash;
    std::optional<std::string> block_number;  // hexadecimal quantities, kept as the node sent them
    std::optional<std::string> status;
    std::optional<std::string> gas_used;
    std::vector<Log> logs;
    bool operator==(const TransactionReceipt&) const = default;
};
QU_JSON_RECORD(TransactionReceipt, field("transactionHash", &TransactionReceipt::transaction_hash),
               field("blockNumber", &TransactionReceipt::block_number), field("status", &TransactionReceipt::status),
               field("gasUsed", &TransactionReceipt::gas_used), field("logs", &TransactionReceipt::logs))

// Shared by reference between tasks; every operation may run concurrently.
class EvmRpcClient {
public:
    // A silent node must not hang a transfer for ever: without a time-out of
    // the caller's, every request ends after this many seconds.
    static constexpr std::uint64_t kDefaultTimeoutSecs = 30;

    static EvmRpcClient create(std::string_view url);
    static EvmRpcClient with_timeout(std::string_view url, std::uint64_t timeout_secs);

    EvmRpcClient(const EvmRpcClient&) = delete;
    EvmRpcClient& operator=(const EvmRpcClient&) = delete;

    // The reply's result (never null).
    boost::asio::awaitable<Result<nlohmann::json>> call(std::string method, nlohmann::json params);
    boost::asio::awaitable<Result<std::uint64_t>> gas_price();
    // The count at "latest", or at another block tag ("pending" also counts what the node holds unmined).
    boost::asio::awaitable<Result<std::uint64_t>> get_transaction_count(std::string address,
                                                                        std::string block_tag = "latest");
    boost::asio::awaitable<Result<std::string>> send_raw_transaction(std::string signed_hex);
    // Polls every 500 ms until a receipt arrives or `timeout_secs` have passed
    // (then none); failed polls are logged and retried, never returned.
    boost::asio::awaitable<std::optional<TransactionReceipt>> wait_for_receipt(std::string tx_hash,
                                                                               std::uint64_t timeout_secs);

    static Result<std::uint64_t> parse_hex_u64(const nlohmann::json& value);

    const http::HttpClient& http() const { return http_; }

private:
    explicit EvmRpcClient(http::HttpClient client) : http_(std::move(client)) {}
    // Steps shared by `call` and the receipt poll: none when the result is missing or null.
    boost::asio::awaitable<Result<std::optional<nlohmann::json>>> call_optional(std::string method,
                                                                                nlohmann::json params);

    http::HttpClient http_;
    std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace quorral_utils::rpc
