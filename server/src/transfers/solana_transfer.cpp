// Solana sends: one signed legacy transaction, sendTransaction, then the
// signature status polls.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorral_utils/chain/solana.hpp"
#include "quorral_utils/chain/solana_rpc.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/chain.hpp"
#include "transfers/sender_locks.hpp"
#include "transfers/transaction.hpp"

namespace vantelle_server::transaction {

namespace asio = boost::asio;
namespace solana = quorral_utils::solana;
using nlohmann::json;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using solana::SolanaRpcClient;

namespace {

// The scale passed to amount_to_raw: one SOL is 10^9 lamports.
constexpr std::uint8_t SOL_DECIMALS = 9;
// SPL USDT uses 6 decimals, so 1 USDT is 1,000,000 base units, and TransferChecked is given the
// same value.
constexpr std::uint8_t USDT_DECIMALS = 6;

// Read from the Solana network row on every call, so the mint always matches the table.
std::string_view usdt_mint() { return chain::solana_network().usdt_address; }

// One signature in the list, and searchTransactionHistory asks the node to look beyond its recent
// status cache.
json status_params(const std::string& signature) {
    return json::array({json::array({signature}), {{"searchTransactionHistory", true}}});
}

// What one getSignatureStatuses result says: none while undecided.
std::optional<SentTransfer> read_status(const std::string& signature, const json& result) {
    // Any result this does not recognise counts as undecided, so the caller simply polls again.
    if (!result.is_object()) return std::nullopt;
    auto value = result.find("value");
    if (value == result.end() || !value->is_array() || value->empty()) return std::nullopt;
    // Only the first entry matters because exactly one signature is queried; a null entry (unknown
    // signature) counts as undecided.
    const json& first = (*value)[0];
    if (!first.is_object()) return std::nullopt;
    // A non-null err means the transaction landed and failed. Its JSON is kept in the message, and
    // the fee is spent.
    if (auto e = first.find("err"); e != first.end() && !e->is_null())
        return sent_as(signature, SendState::Failed, err("solana transaction " + signature + " failed: " + e->dump()));
    if (auto c = first.find("confirmationStatus");
        c != first.end() && c->is_string() && (*c == "confirmed" || *c == "finalized"))
        return sent_as(signature, SendState::Confirmed);
    // "processed", or a missing status, is still undecided: only confirmed or finalized settle the
    // send.
    return std::nullopt;
}

// The Base58 blockhash is parsed into the same 32-byte key type the wire builders take.
asio::awaitable<Result<solana::Pubkey>> latest_blockhash(SolanaRpcClient& client) {
    auto text = co_await client.get_latest_blockhash();
    if (!text) co_return fail(std::move(text.error()));
    co_return solana::pubkey_from_base58(*text);
}

// Blockhash, wire bytes, send: the sender's lock is held throughout, so two
// identical sends cannot end up as one transaction with one signature.
template <class Build, class Announce>
asio::awaitable<Result<SentTransfer>> build_and_send(SolanaRpcClient& client, const std::string& from,
                                                     const TransferOptions& options, Build build, Announce announce) {
    SenderLocks::Hold hold;
    // The lock key is prefixed with the family, so a Solana address never shares a lock with an
    // EVM sender.
    if (options.locks) hold = co_await options.locks->acquire("solana:" + from);
    auto blockhash = co_await latest_blockhash(client);
    if (!blockhash) co_return fail(std::move(blockhash.error()));
    // The blockhash is fetched inside the lock, so two sends from one wallet are never built
    // against the same blockhash at once.
    auto wire = build(*blockhash);
    if (!wire) co_return fail(std::move(wire.error()));
    // Logged only once the wire is built, just before the broadcast.
    announce();
    auto signature = co_await client.send_transaction(*wire);
    if (!signature) co_return fail(std::move(signature.error()));
    // Released once the node has accepted the transaction, so the confirmation wait does not block
    // the wallet's next send; on earlier returns the hold is released when it is dropped.
    hold.release();
    QU_LOG_INFO(LOG, "Solana transaction broadcast: {}", *signature);
    // Awaited before the status polls start, so the caller can record the signature while it is
    // still in flight.
    if (options.on_broadcast) co_await options.on_broadcast(*signature);
    // The wait always yields a SentTransfer, so from here the result is never an error.
    co_return co_await wait_for_solana_signature(client, std::move(*signature), options);
}

}  // namespace

asio::awaitable<SentTransfer> wait_for_solana_signature(SolanaRpcClient& client, std::string signature,
                                                        TransferOptions options) {
    // The limit counts from the start of the wait, not from the broadcast.
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Checked at the top of each round, so the wait can run past the limit by one poll plus
        // one pause; with 60 s and 1 s pauses that is about 60 polls.
        if (std::chrono::steady_clock::now() - start > options.confirm_limit) {
            QU_LOG_WARN(LOG, "Solana transaction {} broadcast but not confirmed within {}s", signature,
                        options.confirm_limit.count());
            co_return sent_as(signature, SendState::Pending);
        }
        auto polled = co_await client.call("getSignatureStatuses", status_params(signature));
        // A failed poll is logged and retried, and never ends the wait by itself.
        if (!polled) {
            QU_LOG_WARN(LOG, "Solana signature status poll error for {}: {}", signature, polled.error().display());
        } else if (auto verdict = read_status(signature, *polled)) {
            if (verdict->state == SendState::Confirmed) QU_LOG_INFO(LOG, "Solana transaction confirmed: {}", signature);
            co_return std::move(*verdict);
        }
        // The same timer is re-armed every round, with no backoff.
        pause.expires_after(options.solana_poll);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Result<SentTransfer>> transfer_native_solana(KeyView key, std::string from, std::string to,
                                                             std::string amount, std::string rpc_url,
                                                             TransferOptions options) {
    // Addresses and the amount are parsed before any RPC call, so bad input fails with nothing
    // broadcast and no lock taken.
    auto sender = solana::pubkey_from_base58(from);
    if (!sender) co_return fail(std::move(sender.error()));
    auto recipient = solana::pubkey_from_base58(to);
    if (!recipient) co_return fail(std::move(recipient.error()));
    auto lamports = solana::amount_to_raw(amount, SOL_DECIMALS);
    if (!lamports) co_return fail(std::move(lamports.error()));
    // Each send opens its own client with the per-request timeout from the options.
    auto client = SolanaRpcClient::with_timeout(rpc_url, options.rpc_timeout_secs);
    co_return co_await build_and_send(
        client, from, options,
        [&](const solana::Pubkey& blockhash) {
            return solana::build_native_transfer_wire(*sender, *recipient, *lamports, blockhash, key);
        },
        [&] { QU_LOG_INFO(LOG, "Broadcasting Solana native transfer: {} -> {} ({} SOL)", from, to, amount); });
}

asio::awaitable<Result<SentTransfer>> transfer_usdt_solana(KeyView key, std::string from, std::string to,
                                                           std::string amount, std::string rpc_url,
                                                           TransferOptions options) {
    auto sender = solana::pubkey_from_base58(from);
    if (!sender) co_return fail(std::move(sender.error()));
    auto recipient = solana::pubkey_from_base58(to);
    if (!recipient) co_return fail(std::move(recipient.error()));
    auto mint = solana::pubkey_from_base58(usdt_mint());
    if (!mint) co_return fail(std::move(mint.error()));
    auto raw = solana::amount_to_raw(amount, USDT_DECIMALS);
    if (!raw) co_return fail(std::move(raw.error()));
    auto client = SolanaRpcClient::with_timeout(rpc_url, options.rpc_timeout_secs);
    // Both token accounts are derived from the wallet and the mint, so nothing is asked of the
    // chain for the source.
    const auto source = solana::derive_associated_token_address(*sender, *mint);
    const auto destination = solana::derive_associated_token_address(*recipient, *mint);
    // A failed lookup leaves the account alone: the transfer then fails on
    // chain rather than paying rent for an account that may already exist.
    auto existing = co_await client.get_token_account(to, std::string(usdt_mint()));
    // An account is created only when the lookup succeeded and reported none for the recipient's
    // wallet and the mint.
    const bool create = existing && !*existing;
    co_return co_await build_and_send(
        client, from, options,
        [&](const solana::Pubkey& blockhash) {
            // The create flag adds the account creation to this same signed transaction, so the
            // transfer and the rent are paid together.
            return solana::build_spl_transfer_wire(*sender, source, destination, *recipient, *mint, *raw, USDT_DECIMALS,
                                                   blockhash, key, create);
        },
        [&] {
            QU_LOG_INFO(LOG, "Broadcasting Solana USDT transfer: {} -> {} ({} USDT, create_ata={})", from, to, amount,
                        create ? "true" : "false");
        });
}

// A single poll with a fresh client: an RPC error and an undecided status both give none, so the
// follow-up cannot tell them apart.
asio::awaitable<std::optional<SentTransfer>> solana_verdict(std::string rpc_url, std::string signature,
                                                            std::uint64_t rpc_timeout_secs) {
    auto client = SolanaRpcClient::with_timeout(rpc_url, rpc_timeout_secs);
    auto polled = co_await client.call("getSignatureStatuses", status_params(signature));
    if (!polled) co_return std::nullopt;
    co_return read_status(signature, *polled);
}

}  // namespace vantelle_server::transaction
