/*
 * Turns raw chain responses into balance text and builds the wallet list from them. Each query
 * coroutine makes its own RPC client with the shared timeout and maps any failure to "0.00". The
 * build functions start all balance queries for one wallet concurrently and assemble a
 * WalletListEntry. refresh_all_balances copies settings and addresses under read locks and builds
 * every entry concurrently through gather. It then replaces the list under a write lock, so no
 * lock is held while the network calls run.
 */
#include "wallet/balances.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>

#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/chain/rpc.hpp"
#include "quorral_utils/chain/solana_rpc.hpp"
#include "state/shared.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace evm = quorral_utils::evm;
using quorral_utils::rpc::EvmRpcClient;
using quorral_utils::solana::SolanaRpcClient;
using namespace boost::asio::experimental::awaitable_operators;

namespace {
constexpr const char* LOG = "vantelle_server::wallet";
// Returned both for a zero balance and for every failure.
constexpr std::string_view ZERO = "0.00";

// Built outside the coroutines: g++ 12 mishandles brace lists in coroutine frames.
template <class... A>
nlohmann::json params_of(A&&... a) {
    // The array follows argument order: params_of(addr, std::string("latest")) gives [addr,
    // "latest"].
    auto p = nlohmann::json::array();
    (p.push_back(nlohmann::json(std::forward<A>(a))), ...);
    return p;
}
}  // namespace

std::string balance_from_hex(std::string_view hex, unsigned decimals) {
    while (hex.starts_with("0x")) hex.remove_prefix(2);
    // An empty string also has no non-zero character, so "", "0x" and "0x000" all give "0.00".
    if (hex.find_first_not_of('0') == std::string_view::npos) return std::string(ZERO);
    std::string padded(hex);
    // Left-pads to 64 hex digits, which is 32 bytes: "1f" gets 62 zeros in front. A longer string
    // is left as it is and then fails the size check below.
    if (padded.size() < 64) padded.insert(0, 64 - padded.size(), '0');
    auto bytes = evm::hexadecimal_to_bytes(padded);
    // Conversion fails for non-hex characters, and more than 64 digits yields more than 32 bytes.
    if (!bytes || bytes->size() != 32) return std::string(ZERO);
    evm::U256 v{};
    // The bytes are copied one for one, in the order the hex gave them.
    std::copy(bytes->begin(), bytes->end(), v.begin());
    return evm::u256_to_amount(v, decimals);
}

std::string solana_token_balance_from_result(const nlohmann::json& result) {
    auto first = quorral_utils::solana::first_token_account(result);
    // With no token account the balance is "0.00".
    if (!first) return std::string(ZERO);
    return evm::u128_to_amount(first->second.raw_amount, first->second.decimals);
}

asio::awaitable<std::string> query_native_balance(std::string rpc_url, std::string address) {
    auto client = EvmRpcClient::with_timeout(rpc_url, BALANCE_QUERY_TIMEOUT_SECS);
    auto result = co_await client.call("eth_getBalance", params_of(address, std::string("latest")));
    // A success that isn't a JSON string is turned into a failure, so get_ref below only ever sees
    // a string; on any other type it would throw.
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
    // An owner that doesn't parse as an address gives "0.00" without any network call.
    if (!parsed) co_return std::string(ZERO);
    // The params become [{"to": contract, "data": balanceOf calldata}, "latest"].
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

asio::awaitable<std::string> query_token_balance(std::string rpc_url, chain::Token token, std::string owner,
                                                 std::uint64_t chain_id) {
    auto contract = chain::contract_address(token, chain_id);
    auto decimals = chain::token_decimals(token, chain_id);
    // If the chain lacks either the contract or the decimals for this token, nothing is queried.
    if (!contract || !decimals) co_return std::string(ZERO);
    co_return co_await query_erc20_balance(std::move(rpc_url), std::string(*contract), *decimals, std::move(owner));
}

asio::awaitable<std::string> query_solana_native_balance(std::string rpc_url, std::string address) {
    auto client = SolanaRpcClient::with_timeout(rpc_url, BALANCE_QUERY_TIMEOUT_SECS);
    auto lamports = co_await client.get_balance_lamports(address);
    if (!lamports) {
        QU_LOG_DEBUG(LOG, "Solana native balance query failed for {}: {}", address, lamports.error().display());
        co_return std::string(ZERO);
    }
    // The lamport count is read with 9 decimals.
    co_return evm::u128_to_amount(*lamports, 9);
}

asio::awaitable<std::string> query_solana_token_balance(std::string rpc_url, std::string owner, std::string mint) {
    auto client = SolanaRpcClient::with_timeout(rpc_url, BALANCE_QUERY_TIMEOUT_SECS);
    nlohmann::json filter = nlohmann::json::object();
    filter["mint"] = mint;
    nlohmann::json options = nlohmann::json::object();
    // jsonParsed returns token accounts as parsed JSON, which the result reader needs; confirmed
    // commitment is requested.
    options["encoding"] = "jsonParsed";
    options["commitment"] = "confirmed";
    auto result =
        co_await client.call("getTokenAccountsByOwner", params_of(owner, std::move(filter), std::move(options)));
    if (!result) {
        QU_LOG_DEBUG(LOG, "Solana token balance query failed for {}: {}", owner, result.error().display());
        co_return std::string(ZERO);
    }
    co_return solana_token_balance_from_result(*result);
}

namespace {
// Awaits every operation at once and gives their results in input order.
template <class T>
asio::awaitable<std::vector<T>> gather(std::vector<asio::awaitable<T>> ops) {
    // Returns early for empty input, which also keeps ops[0] below valid.
    if (ops.empty()) co_return std::vector<T>{};
    auto ex = co_await asio::this_coro::executor;
    // decltype only names the type of a spawned operation; nothing is moved here.
    std::vector<decltype(asio::co_spawn(ex, std::move(ops[0]), asio::deferred))> spawned;
    spawned.reserve(ops.size());
    // With deferred, nothing starts until the parallel group launches every operation together.
    for (auto& op : ops) spawned.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
    // wait_for_all runs every operation to completion, and values come back in input order.
    // `order` holds the completion order and isn't needed.
    auto [order, errors, values] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // After all operations finish, the first exception in input order is rethrown and the other
    // results are dropped.
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
    co_return std::move(values);
}

WalletListEntry list_entry(const WalletEntry& entry, std::string address, std::optional<std::string> solana_address) {
    WalletListEntry e;
    e.id = wallet_id(entry.index);
    e.wallet_type = entry.wallet_type;
    e.label = entry.label;
    e.address = std::move(address);
    e.solana_address = std::move(solana_address);
    return e;
}
}  // namespace

asio::awaitable<WalletListEntry> build_evm_wallet_list_entry(WalletEntry entry, std::string address,
                                                             std::optional<std::string> solana_address,
                                                             std::string rpc_url, std::string native_symbol,
                                                             std::uint64_t chain_id) {
    auto tokens = chain::tokens_for_chain(chain_id);
    std::vector<asio::awaitable<std::string>> queries;
    // Results line up with this push order: with two tokens, results[0] and results[1] are the
    // tokens and results[2] is the native balance.
    for (auto token : tokens) queries.push_back(query_token_balance(rpc_url, token, address, chain_id));
    queries.push_back(query_native_balance(rpc_url, address));
    auto results = co_await gather(std::move(queries));
    auto e = list_entry(entry, std::move(address), std::move(solana_address));
    for (std::size_t i = 0; i < tokens.size(); ++i)
        e.balances.push_back({std::string(chain::symbol(tokens[i])), std::move(results[i])});
    e.balances.push_back({std::move(native_symbol), std::move(results.back())});
    co_return e;
}

asio::awaitable<WalletListEntry> build_solana_wallet_list_entry(WalletEntry entry, std::string address,
                                                                std::string rpc_url, std::string native_symbol) {
    std::string mint(chain::solana_network().usdt_address);
    auto [usdt, sol] =
        co_await (query_solana_token_balance(rpc_url, address, mint) && query_solana_native_balance(rpc_url, address));
    // A Solana wallet's address fills both the address and the solana_address fields.
    auto e = list_entry(entry, address, address);
    e.balances.push_back({"USDT", std::move(usdt)});
    e.balances.push_back({std::move(native_symbol), std::move(sol)});
    co_return e;
}

asio::awaitable<void> refresh_all_balances(state::SharedState& shared) {
    std::string rpc_url, native_symbol;
    std::uint64_t chain_id = 0;
    chain::ChainFamily family = chain::ChainFamily::Evm;
    bool session = false;
    std::map<std::string, std::string> evm, sol;
    {
        // Everything is copied out so the lock is released before any query starts.
        auto st = co_await shared.read();
        rpc_url = std::string(st->settings.effective_rpc_url());
        native_symbol = std::string(st->settings.native_symbol());
        chain_id = st->settings.chain_id();
        family = st->settings.family();
        session = st->session_active;
        evm = st->evm_addresses;
        sol = st->solana_addresses;
    }
    std::optional<std::string> external;
    {
        auto st = co_await shared.read();
        external = st->external_address;
    }

    std::vector<asio::awaitable<WalletListEntry>> builds;
    // With a session, each manifest wallet that has an address for the selected family is listed,
    // and the others are skipped.
    if (session) {
        for (const auto& entry : load_manifest().wallets) {
            auto id = wallet_id(entry.index);
            auto e = evm.find(id);
            auto s = sol.find(id);
            if (family == chain::ChainFamily::Solana) {
                if (s == sol.end()) continue;
                builds.push_back(build_solana_wallet_list_entry(entry, s->second, rpc_url, native_symbol));
            } else {
                if (e == evm.end()) continue;
                std::optional<std::string> sa;
                // An EVM record also carries the wallet's Solana address when one is known.
                if (s != sol.end()) sa = s->second;
                builds.push_back(build_evm_wallet_list_entry(entry, e->second, sa, rpc_url, native_symbol, chain_id));
            }
        }
    } else if (external && family == chain::ChainFamily::Evm) {
        builds.push_back(build_evm_wallet_list_entry(WalletEntry{0, WalletType::Main, "External Wallet"}, *external,
                                                     std::nullopt, rpc_url, native_symbol, chain_id));
    }
    auto list = co_await gather(std::move(builds));

    // The whole list is replaced, and an empty build gives an empty list. When refreshes overlap,
    // the one that takes this lock last wins.
    auto st = co_await shared.write();
    st->wallets = std::move(list);
}

}  // namespace vantelle_server::wallet
