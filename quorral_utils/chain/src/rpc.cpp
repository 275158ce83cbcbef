/*
 * Implements a JSON-RPC 2.0 client for EVM nodes on top of an HTTP client, with coroutine methods
 * for gas price, nonce, raw-transaction submission and receipt polling. Every request goes through
 * call_optional. It numbers the request with next_id_.fetch_add, posts it and turns a reply's
 * error object into a failure. call adds the rule that a result must be present, and the numeric
 * methods convert that result with parse_hex_u64. wait_for_receipt loops on call_optional with a
 * timer, logging and retrying on failures until a receipt parses or the time limit passes.
 */
#include "quorral_utils/chain/rpc.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorral_utils/core/log.hpp"

namespace quorral_utils::rpc {

namespace asio = boost::asio;
using error::KrelError;

namespace {
// Pause between receipt polls in wait_for_receipt; every poll that finds nothing or fails waits
// this long before the next.
constexpr auto kPollInterval = std::chrono::milliseconds(500);

KrelError plain(std::string message) { return KrelError::from_message(std::move(message)); }

// Base-16 with one optional leading "+", with the reasons an integer parser gives.
Result<std::uint64_t> parse_u64_base16(std::string_view s) {
    // An empty string fails with its own message, while a lone "+" falls through to the
    // invalid-digit message below.
    if (s.empty()) return error::fail(plain("cannot parse integer from empty string"));
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return error::fail(plain("invalid digit found in string"));
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return error::fail(plain("invalid digit found in string"));
        // Checked before shifting: if any of the top four bits are set, one more hex digit would
        // push them out. After fifteen 'f's the value equals UINT64_MAX >> 4 and still passes, so
        // sixteen 'f's give UINT64_MAX, while a seventeenth significant digit fails.
        if (value > (UINT64_MAX >> 4)) return error::fail(plain("number too large to fit in target type"));
        value = (value << 4) | digit;
    }
    return value;
}
}  // namespace

EvmRpcClient EvmRpcClient::create(std::string_view url) { return with_timeout(url, kDefaultTimeoutSecs); }

EvmRpcClient EvmRpcClient::with_timeout(std::string_view url, std::uint64_t timeout_secs) {
    return EvmRpcClient(http::HttpClient::with_timeout(url, timeout_secs));
}

asio::awaitable<Result<std::optional<nlohmann::json>>> EvmRpcClient::call_optional(std::string method,
                                                                                   nlohmann::json params) {
    // Each request takes a fresh id from next_id_; the reply's id is not compared with it here.
    RpcRequest req{"2.0", method, std::move(params), next_id_.fetch_add(1)};
    // Posted with an empty path; transport and decoding failures are passed up unchanged.
    auto reply_r = co_await http_.post<RpcResponse>("", req);
    if (!reply_r) co_return error::fail(std::move(reply_r.error()));
    auto reply = std::move(*reply_r);
    // A node-reported error takes precedence over any result and becomes a failure naming the
    // method, the node's code and its message.
    if (reply.error)
        co_return error::fail(error::err("RPC error in " + method + " (" + std::to_string(reply.error->code) +
                                         "): " + reply.error->message));
    // A reply without a result comes back as an empty optional, so wait_for_receipt can poll again
    // instead of failing.
    co_return std::move(reply.result);
}

asio::awaitable<Result<nlohmann::json>> EvmRpcClient::call(std::string method, nlohmann::json params) {
    auto result_r = co_await call_optional(method, std::move(params));
    if (!result_r) co_return error::fail(std::move(result_r.error()));
    auto result = std::move(*result_r);
    // Unlike call_optional, a missing result is a failure here, for methods whose answer must be
    // present.
    if (!result) co_return error::fail(plain("RPC response for " + method + " missing result"));
    co_return std::move(*result);
}

asio::awaitable<Result<std::uint64_t>> EvmRpcClient::gas_price() {
    auto result_r = co_await call("eth_gasPrice", nlohmann::json::array());
    if (!result_r) co_return error::fail(std::move(result_r.error()));
    auto result = std::move(*result_r);
    // The quantity arrives as a hex string; for example "0x1f" becomes 31.
    co_return parse_hex_u64(result);
}

asio::awaitable<Result<std::uint64_t>> EvmRpcClient::get_transaction_count(std::string address, std::string block_tag) {
    auto params = nlohmann::json::array();
    params.push_back(std::move(address));
    params.push_back(std::move(block_tag));
    // Params are [address, block_tag], and the hex count is parsed the same way as in gas_price.
    auto result_r = co_await call("eth_getTransactionCount", std::move(params));
    if (!result_r) co_return error::fail(std::move(result_r.error()));
    auto result = std::move(*result_r);
    co_return parse_hex_u64(result);
}

asio::awaitable<Result<std::string>> EvmRpcClient::send_raw_transaction(std::string signed_hex) {
    auto params = nlohmann::json::array();
    params.push_back(std::move(signed_hex));
    auto result_r = co_await call("eth_sendRawTransaction", std::move(params));
    if (!result_r) co_return error::fail(std::move(result_r.error()));
    auto result = std::move(*result_r);
    // The hash is passed on as the node returned it, without any check of its length or prefix.
    if (!result.is_string()) co_return error::fail(plain("expected tx hash in sendRawTransaction response"));
    co_return result.get<std::string>();
}

asio::awaitable<std::optional<TransactionReceipt>> EvmRpcClient::wait_for_receipt(std::string tx_hash,
                                                                                  std::uint64_t timeout_secs) {
    const auto start = std::chrono::steady_clock::now();
    // Whole seconds; a value past what the clock can hold means "no limit".
    const auto limit = timeout_secs > 1'000'000'000ULL
                           ? std::chrono::steady_clock::duration::max()
                           : std::chrono::steady_clock::duration(std::chrono::seconds(timeout_secs));
    // One timer is reused for every pause; it is bound to the coroutine's executor so waiting
    // suspends rather than blocks.
    asio::steady_timer sleep(co_await asio::this_coro::executor);
    // Elapsed time is only compared before each poll, so a poll that starts just inside the limit
    // still runs to completion, including its HTTP timeout.
    while (std::chrono::steady_clock::now() - start <= limit) {
        auto params = nlohmann::json::array();
        params.push_back(tx_hash);
        auto polled = co_await call_optional("eth_getTransactionReceipt", std::move(params));
        // Only a successful reply that carries a result is parsed; an empty result is polled again
        // without a warning.
        if (polled && *polled) {
            auto receipt = json::from_value<TransactionReceipt>(**polled);
            if (receipt) co_return std::move(*receipt);
            // A receipt that fails to parse becomes an ordinary poll error, so it is logged and
            // retried instead of ending the wait.
            polled = error::fail(error::extend_err(std::move(receipt.error()), "could not parse transaction receipt"));
        }
        if (!polled)
            QU_LOG_WARN("quorral_utils::rpc", "receipt poll error for {}: {}, retrying...", tx_hash,
                        polled.error().display());
        sleep.expires_after(kPollInterval);
        co_await sleep.async_wait(asio::use_awaitable);
    }
    // Reached only once the limit passes; poll errors are never returned, only logged.
    co_return std::nullopt;
}

Result<std::uint64_t> EvmRpcClient::parse_hex_u64(const nlohmann::json& value) {
    if (!value.is_string()) return error::fail(plain("expected hex string in RPC response"));
    std::string_view s = value.get_ref<const std::string&>();
    while (s.starts_with("0x")) s.remove_prefix(2);
    // Every leading "0x" is stripped, so "0x0x1f" parses as 31. "0X1f" fails at the 'X', and a
    // bare "0x" fails as an empty string; the base-16 reason is kept under this added context.
    return error::extend_err(parse_u64_base16(s), "could not parse hex u64 from RPC response");
}

}  // namespace quorral_utils::rpc
