#include "wallet/balances.hpp"

#include "quorral_utils/evm.hpp"
#include "quorral_utils/log.hpp"
#include "quorral_utils/rpc.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace evm = quorral_utils::evm;
using quorral_utils::rpc::EvmRpcClient;

namespace {
constexpr const char* LOG = "vantelle_server::wallet";
constexpr std::string_view ZERO = "0.00";

// Digits with an optional "+", as an unsigned 64-bit number; anything else is none.
std::optional<std::uint64_t> parse_u64_digits(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}
// Built outside the coroutines: g++ 12 mishandles brace lists in coroutine frames.
template <class... A>
nlohmann::json params_of(A&&... a) {
    auto p = nlohmann::json::array();
    (p.push_back(nlohmann::json(std::forward<A>(a))), ...);
    return p;
}
}  // namespace

std::string balance_from_hex(std::string_view hex, unsigned decimals) {
    while (hex.starts_with("0x")) hex.remove_prefix(2);
    if (hex.find_first_not_of('0') == std::string_view::npos) return std::string(ZERO);
    std::string padded(hex);
    if (padded.size() < 64) padded.insert(0, 64 - padded.size(), '0');
    auto bytes = evm::hexadecimal_to_bytes(padded);
    if (!bytes || bytes->size() != 32) return std::string(ZERO);
    evm::U256 v{};
    std::copy(bytes->begin(), bytes->end(), v.begin());
    return evm::u256_to_amount(v, decimals);
}

std::string solana_token_balance_from_result(const nlohmann::json& result) {
    if (!result.is_object()) return std::string(ZERO);
    auto value = result.find("value");
    if (value == result.end() || !value->is_array() || value->empty()) return std::string(ZERO);
    const nlohmann::json* node = &value->front();
    for (const char* key : {"account", "data", "parsed", "info", "tokenAmount"}) {
        if (!node->is_object()) return std::string(ZERO);
        auto next = node->find(key);
        if (next == node->end()) return std::string(ZERO);
        node = &*next;
    }
    if (!node->is_object()) return std::string(ZERO);
    std::uint64_t amount = 0;
    if (auto a = node->find("amount"); a != node->end() && a->is_string())
        amount = parse_u64_digits(a->get_ref<const std::string&>()).value_or(0);
    unsigned decimals = 0;
    if (auto d = node->find("decimals"); d != node->end() && d->is_number_integer() && *d >= 0)
        decimals = static_cast<unsigned>(d->get<std::uint64_t>() & 0xff);
    return evm::u128_to_amount(amount, decimals);
}

asio::awaitable<std::string> query_native_balance(std::string rpc_url, std::string address) {
    auto client = EvmRpcClient::with_timeout(rpc_url, BALANCE_QUERY_TIMEOUT_SECS);
    auto result = co_await client.call("eth_getBalance", params_of(address, std::string("latest")));
    if (result && !result->is_string())
        result = quorral_utils::error::fail(quorral_utils::error::err("expected hex string in balance response"));
    if (!result) {
        QU_LOG_DEBUG(LOG, "Native balance query failed for {}: {}", address, result.error().display());
        co_return std::string(ZERO);
    }
    co_return balance_from_hex(result->get_ref<const std::string&>(), 18);
}

asio::awaitable<std::string> query_erc20_balance(std::string rpc_url, std::string contract, unsigned decimals,
                                                 std::string owner) {
    auto parsed = evm::parse_address(owner);
    if (!parsed) co_return std::string(ZERO);
    auto data = evm::bytes_to_hexadecimal(evm::abi::encode_balance_of(*parsed));
    auto client = EvmRpcClient::with_timeout(rpc_url, BALANCE_QUERY_TIMEOUT_SECS);
    nlohmann::json call = nlohmann::json::object();
    call["to"] = contract;
    call["data"] = data;
    auto result = co_await client.call("eth_call", params_of(std::move(call), std::string("latest")));
    if (result && !result->is_string())
        result = quorral_utils::error::fail(quorral_utils::error::err("expected hex string in eth_call response"));
    if (!result) {
        QU_LOG_DEBUG(LOG, "Balance query failed for {} {}: {}", owner, "USDT", result.error().display());
        co_return std::string(ZERO);
    }
    co_return balance_from_hex(result->get_ref<const std::string&>(), decimals);
}

}  // namespace vantelle_server::wallet
