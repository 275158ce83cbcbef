/*
 * Routes one transfer to its sending routine. Solana sends go to the native or the USDT Solana
 * routine without checking the token. EVM sends either go native with the native gas limit or,
 * when the token reads USDT in any letter case, go to the stablecoin routine with the ERC-20 gas
 * limit.
 */
#include "transfers/dispatch.hpp"

#include "transfers/guards.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace tx = vantelle_server::transaction;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;

asio::awaitable<Result<tx::SentTransfer>> dispatch_transfer(const TransferInputs& in, tx::TransferOptions options) {
    // A view over the key that `in` owns; it stays valid only while `in` lives, which covers every
    // awaited send below.
    const auto key = quorral_utils::crypto::view(in.key);
    if (in.family == chain::ChainFamily::Solana) {
        if (in.native)
            co_return co_await tx::transfer_native_solana(key, in.from, in.to, in.amount, in.rpc_url, options);
        co_return co_await tx::transfer_usdt_solana(key, in.from, in.to, in.amount, in.rpc_url, options);
    }
    if (in.native)
        co_return co_await tx::transfer_native(key, in.from, in.to, in.amount, in.rpc_url, in.chain_id,
                                               in.native_gas_limit, options);
    if (upper_case(in.token) != "USDT") co_return fail(err("unsupported token: " + in.token));
    co_return co_await tx::transfer_stablecoin(key, in.from, in.to, in.amount, in.rpc_url, in.chain_id,
                                               in.erc20_gas_limit, options);
}

}  // namespace vantelle_server::wallet
