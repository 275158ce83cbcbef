// EVM sends: one EIP-1559 transaction, signed here, broadcast over JSON-RPC.
#include <cctype>

#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/chain/rpc.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/chain.hpp"
#include "transfers/sender_locks.hpp"
#include "transfers/transaction.hpp"

namespace vantelle_server::transaction {

namespace asio = boost::asio;
namespace evm = quorral_utils::evm;
using quorral_utils::error::err;
using quorral_utils::error::extend_err;
using quorral_utils::error::fail;
using quorral_utils::rpc::EvmRpcClient;
using quorral_utils::rpc::TransactionReceipt;

namespace {

// Native amounts are parsed and logged with 18 decimal places, so "1.5" is read as 1.5×10^18 base
// units.
constexpr std::uint8_t NATIVE_DECIMALS = 18;

// Lowers letters one byte at a time, so checksummed and lower-case spellings of one address give
// the same lock key.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A status other than "0x1", or a missing one (read as "0x0"), counts as Failed. For example,
// status "0x0" gives "transaction <hash> failed with status 0x0".
SentTransfer verdict_of(const std::string& hash, const TransactionReceipt& receipt) {
    std::string status = receipt.status.value_or("0x0");
    if (status == "0x1") return sent_as(hash, SendState::Confirmed);
    return sent_as(hash, SendState::Failed, err("transaction " + hash + " failed with status " + status));
}

// Nonce, fee, signature, broadcast, then the receipt wait. `announce` writes
// the log line that names what is being sent.
template <class Announce>
asio::awaitable<Result<SentTransfer>> sign_and_send(EvmRpcClient& client, KeyView key, const std::string& from,
                                                    evm::Eip1559Transaction tx, const TransferOptions& options,
                                                    Announce announce) {
    // Held until the receipt wait ends: a node may count only mined
    // transactions, so the next send from this address reads its nonce after
    // this one is settled. "pending" also counts what the node holds unmined.
    SenderLocks::Hold hold;
    // The key is "evm:" plus the lower-cased sender, so two sends from one address queue here
    // while sends from different addresses go ahead. Without a lock table nothing is serialised.
    if (options.locks) hold = co_await options.locks->acquire("evm:" + lower(from));
    auto nonce = co_await client.get_transaction_count(from, "pending");
    if (!nonce) co_return fail(extend_err(std::move(nonce.error()), "querying nonce"));
    auto gas_price = co_await client.gas_price();
    if (!gas_price) co_return fail(extend_err(std::move(gas_price.error()), "querying gas price"));
    tx.nonce = *nonce;
    tx.max_fee_per_gas = *gas_price;
    // Both fee fields come from the one gas price: at 40 gwei the cap is 40 gwei and the tip is 20
    // gwei.
    tx.max_priority_fee_per_gas = *gas_price / 2;
    auto signed_hex = tx.sign_hex(key);
    if (!signed_hex) co_return fail(extend_err(std::move(signed_hex.error()), "signing transaction"));
    // Runs only after the nonce, fee and signing steps have succeeded, so a failure in any of them
    // leaves no broadcast line.
    announce();
    auto hash = co_await client.send_raw_transaction(std::move(*signed_hex));
    if (!hash) co_return fail(extend_err(std::move(hash.error()), "broadcasting transaction"));
    QU_LOG_INFO(LOG, "Transaction broadcast: {}", *hash);
    // The hash is reported before the receipt wait, so the caller can record it even if
    // confirmation never arrives in time.
    if (options.on_broadcast) co_await options.on_broadcast(*hash);

    // A receipt that does not arrive within confirm_limit seconds is not a failure: the send comes
    // back Pending with its hash, for later polling to settle.
    auto receipt = co_await client.wait_for_receipt(*hash, static_cast<std::uint64_t>(options.confirm_limit.count()));
    if (!receipt) {
        QU_LOG_WARN(LOG, "Transaction {} broadcast but not confirmed within {}s", *hash, options.confirm_limit.count());
        co_return sent_as(*hash, SendState::Pending);
    }
    auto sent = verdict_of(*hash, *receipt);
    if (sent.state == SendState::Confirmed) QU_LOG_INFO(LOG, "Transaction confirmed: {}", *hash);
    co_return sent;
}

}  // namespace

// Fails on a bad recipient or amount before sign_and_send is reached. It builds a value transfer
// with no call data, and the nonce and fees are filled in later.
asio::awaitable<Result<SentTransfer>> transfer_native(KeyView key, std::string from, std::string to, std::string amount,
                                                      std::string rpc_url, std::uint64_t chain_id,
                                                      std::uint64_t gas_limit, TransferOptions options) {
    auto client = EvmRpcClient::with_timeout(rpc_url, options.rpc_timeout_secs);
    auto recipient = evm::parse_address(to);
    if (!recipient) co_return fail(std::move(recipient.error()));
    auto value = evm::amount_to_u256(amount, NATIVE_DECIMALS);
    if (!value) co_return fail(std::move(value.error()));
    evm::Eip1559Transaction tx;
    tx.chain_id = chain_id;
    tx.gas_limit = gas_limit;
    tx.to = *recipient;
    tx.value = *value;
    // The lambda captures by reference; it runs inside the awaited call, while these locals are
    // still alive.
    co_return co_await sign_and_send(client, key, from, std::move(tx), options, [&] {
        QU_LOG_INFO(LOG, "Broadcasting native transfer: {} -> {} ({}) gas_limit={}", from, to,
                    evm::u256_to_amount(*value, NATIVE_DECIMALS), gas_limit);
    });
}

// Looks up the USDT contract and decimals for chain_id; a chain that lacks either is refused with
// a message naming the token symbol and the chain id.
asio::awaitable<Result<SentTransfer>> transfer_stablecoin(KeyView key, std::string from, std::string to,
                                                          std::string amount, std::string rpc_url,
                                                          std::uint64_t chain_id, std::uint64_t gas_limit,
                                                          TransferOptions options) {
    auto contract = chain::contract_address(chain::Token::Usdt, chain_id);
    auto decimals = chain::token_decimals(chain::Token::Usdt, chain_id);
    if (!contract || !decimals)
        co_return fail(err(std::string(chain::symbol(chain::Token::Usdt)) + " is not available on chain " +
                           std::to_string(chain_id)));
    // The table's decimals: 18 for the BSC token, 6 elsewhere.
    auto units = evm::amount_to_u256(amount, *decimals);
    if (!units) co_return fail(std::move(units.error()));
    co_return co_await send_erc20_transfer(key, std::move(from), std::move(to), std::string(*contract), *units,
                                           *decimals, std::move(rpc_url), chain_id, gas_limit, options);
}

// The transaction is addressed to the token contract and carries the ABI-encoded transfer of
// `amount` to the recipient; `decimals` is used only in the log line.
asio::awaitable<Result<SentTransfer>> send_erc20_transfer(KeyView key, std::string from, std::string to,
                                                          std::string contract, std::array<std::uint8_t, 32> amount,
                                                          std::uint8_t decimals, std::string rpc_url,
                                                          std::uint64_t chain_id, std::uint64_t gas_limit,
                                                          TransferOptions options) {
    auto client = EvmRpcClient::with_timeout(rpc_url, options.rpc_timeout_secs);
    auto recipient = evm::parse_address(to);
    if (!recipient) co_return fail(std::move(recipient.error()));
    auto token = evm::parse_address(contract);
    if (!token) co_return fail(std::move(token.error()));
    evm::Eip1559Transaction tx;
    tx.chain_id = chain_id;
    tx.gas_limit = gas_limit;
    tx.to = *token;
    tx.data = evm::abi::encode_transfer(*recipient, amount);
    co_return co_await sign_and_send(client, key, from, std::move(tx), options, [&] {
        QU_LOG_INFO(LOG, "Broadcasting ERC20 transfer: {} -> {} ({} {}) gas_limit={}", from, to,
                    evm::u256_to_amount(amount, decimals), contract, gas_limit);
    });
}

// Checks a broadcast transaction once, without waiting. An RPC or decoding failure, or no receipt
// yet, gives nullopt, and a receipt gives the same Confirmed or Failed verdict as the send path.
asio::awaitable<std::optional<SentTransfer>> evm_verdict(std::string rpc_url, std::string hash,
                                                         std::uint64_t rpc_timeout_secs) {
    auto client = EvmRpcClient::with_timeout(rpc_url, rpc_timeout_secs);
    auto params = nlohmann::json::array();
    params.push_back(hash);
    // A null result (not mined yet) comes back as an error too: either way, no verdict.
    auto result = co_await client.call("eth_getTransactionReceipt", std::move(params));
    if (!result) co_return std::nullopt;
    auto receipt = quorral_utils::json::from_value<TransactionReceipt>(*result);
    if (!receipt) co_return std::nullopt;
    co_return verdict_of(hash, *receipt);
}

}  // namespace vantelle_server::transaction
