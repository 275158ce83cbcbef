// The one entry through which every transfer route sends funds: it picks the
// routine by the network family and the asset.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/crypto/crypto.hpp"
#include "state/chain.hpp"
#include "transfers/transaction.hpp"

namespace vantelle_server::wallet {

// Copies taken out of the state; the key wipes itself when the inputs go.
struct TransferInputs {
    quorral_utils::crypto::SecretBytes key;
    std::string from;
    std::string to;
    std::string token;  // as the client sent it
    std::string amount;
    std::string rpc_url;
    std::uint64_t chain_id = 0;
    std::uint64_t erc20_gas_limit = 200000;
    std::uint64_t native_gas_limit = 200000;
    chain::ChainFamily family = chain::ChainFamily::Evm;
    bool native = false;
};

// EVM native, EVM USDT (any letter case; another token is refused with
// "unsupported token: {}"), Solana native, Solana USDT.
boost::asio::awaitable<quorral_utils::error::Result<transaction::SentTransfer>> dispatch_transfer(
    const TransferInputs& in, transaction::TransferOptions options);

}  // namespace vantelle_server::wallet
