// Sends of the native coin and USDT on the EVM networks and on Solana: each
// builds and signs one transaction, broadcasts it and waits a bounded time for
// the chain's verdict. Inputs are copies the caller owns; nothing here touches
// the application state.
#pragma once

#include <chrono>
#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::solana {
class SolanaRpcClient;
}

namespace vantelle_server::transaction {

using quorral_utils::error::KrelError;
using quorral_utils::error::Result;
using KeyView = std::span<const std::uint8_t>;

inline constexpr const char* LOG = "vantelle_server::transaction";

// What the chain said about a broadcast transaction.
enum class SendState : std::uint8_t {
    Confirmed,  // receipt with status 0x1, or a confirmed / finalized signature
    Pending,    // nothing yet within the wait: it may still land or fail
    Failed,     // on chain and failed: the fee is spent
};

// A transfer that reached the network. An error result means nothing was broadcast.
struct SentTransfer {
    std::string hash;  // "0x" hash or Base58 signature, as the node returned it
    SendState state = SendState::Confirmed;
    std::optional<KrelError> failure;  // set when Failed
};

// Built outside the coroutines: g++ 12 miscompiles braced temporaries of
// class type inside them (destroyed twice, or too early).
inline SentTransfer sent_as(std::string hash, SendState state, std::optional<KrelError> failure = std::nullopt) {
    SentTransfer s;
    s.hash = std::move(hash);
    s.state = state;
    s.failure = std::move(failure);
    return s;
}

class SenderLocks;

// How long the sends wait, and who serialises them. The defaults are the
// product's; tests shorten them.
struct TransferOptions {
    std::chrono::seconds confirm_limit{60};       // receipt or signature wait after the broadcast
    std::chrono::milliseconds solana_poll{1000};  // pause between signature polls
    std::uint64_t rpc_timeout_secs = 15;          // every single JSON-RPC request
    SenderLocks* locks = nullptr;                 // none: no serialisation
    // Awaited with the hash as soon as the node accepted the transaction, before
    // the confirmation wait, so a caller can record it while it is in flight.
    std::function<boost::asio::awaitable<void>(std::string hash)> on_broadcast;
};

// The network's native coin (18 decimals) to `to`.
boost::asio::awaitable<Result<SentTransfer>> transfer_native(KeyView key, std::string from, std::string to,
                                                             std::string amount, std::string rpc_url,
                                                             std::uint64_t chain_id, std::uint64_t gas_limit,
                                                             TransferOptions options = {});

// USDT of the network-table row with that chain id, in that row's decimals.
boost::asio::awaitable<Result<SentTransfer>> transfer_stablecoin(KeyView key, std::string from, std::string to,
                                                                 std::string amount, std::string rpc_url,
                                                                 std::uint64_t chain_id, std::uint64_t gas_limit,
                                                                 TransferOptions options = {});

// The ERC-20 transfer(to, amount) call to `contract`; `decimals` only prints the amount.
boost::asio::awaitable<Result<SentTransfer>> send_erc20_transfer(KeyView key, std::string from, std::string to,
                                                                 std::string contract,
                                                                 std::array<std::uint8_t, 32> amount,
                                                                 std::uint8_t decimals, std::string rpc_url,
                                                                 std::uint64_t chain_id, std::uint64_t gas_limit,
                                                                 TransferOptions options = {});

// SOL (9 decimals) with the System program.
boost::asio::awaitable<Result<SentTransfer>> transfer_native_solana(KeyView key, std::string from, std::string to,
                                                                    std::string amount, std::string rpc_url,
                                                                    TransferOptions options = {});

// SPL USDT (6 decimals, TransferChecked), creating the recipient's associated
// token account in the same transaction when it seems to have none.
boost::asio::awaitable<Result<SentTransfer>> transfer_usdt_solana(KeyView key, std::string from, std::string to,
                                                                  std::string amount, std::string rpc_url,
                                                                  TransferOptions options = {});

// Polls the signature's status until confirmed, failed, or the limit passed (Pending).
boost::asio::awaitable<SentTransfer> wait_for_solana_signature(quorral_utils::solana::SolanaRpcClient& client,
                                                               std::string signature, TransferOptions options = {});

// One look at a transaction's fate, for the follow-up of pending sends: none
// while the chain has no verdict (or could not be asked).
boost::asio::awaitable<std::optional<SentTransfer>> evm_verdict(std::string rpc_url, std::string hash,
                                                                std::uint64_t rpc_timeout_secs);
boost::asio::awaitable<std::optional<SentTransfer>> solana_verdict(std::string rpc_url, std::string signature,
                                                                   std::uint64_t rpc_timeout_secs);

}  // namespace vantelle_server::transaction
