// Key derivation and transaction signing; compared with ethers and
// @solana/web3.js by crypto-bench.js in the same run.
#include <benchmark/benchmark.h>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/chain/solana.hpp"

namespace crypto = quorral_utils::crypto;
namespace evm = quorral_utils::evm;
namespace sol = quorral_utils::solana;

namespace {

// The seed is computed once, on the first call, so the mnemonic-to-seed cost stays out of every
// timed loop; the result is dereferenced without a check, so a failed derivation is undefined.
const crypto::SecretBytes& seed() {
    static const auto s =
        *crypto::mnemonic_to_seed("legal winner thank year wave sausage worth useful legal winner thank yellow");
    return s;
}

// Each iteration derives indices 0 to 99, so the reported time is for 100 derivations;
// DoNotOptimize keeps the unused results from being removed.
void DeriveEvmKeys100(benchmark::State& state) {
    for (auto _ : state)
        for (std::uint32_t i = 0; i < 100; ++i) benchmark::DoNotOptimize(crypto::derive_evm_key_at_index(seed(), i));
}
BENCHMARK(DeriveEvmKeys100)->Unit(benchmark::kMicrosecond);

void DeriveSolanaKeys100(benchmark::State& state) {
    for (auto _ : state)
        for (std::uint32_t i = 0; i < 100; ++i) benchmark::DoNotOptimize(crypto::derive_solana_key_at_index(seed(), i));
}
BENCHMARK(DeriveSolanaKeys100)->Unit(benchmark::kMicrosecond);

// Key and both addresses are prepared before the loop, so only transaction building, encoding and
// signing are timed.
void SignEip1559Transfer(benchmark::State& state) {
    const auto key = *crypto::derive_evm_key_at_index(seed(), 0);
    const auto usdt = *evm::parse_address("0xdac17f958d2ee523a2206206994597c13d831ec7");
    const auto to = *evm::parse_address("0x8ba1f109551bd432803012645ac136ddd64dba72");
    std::uint64_t nonce = 0;
    for (auto _ : state) {
        evm::Eip1559Transaction tx;
        tx.chain_id = 1;
        // The nonce grows every iteration so that each signed payload differs.
        tx.nonce = nonce++;
        tx.max_priority_fee_per_gas = 1000000000;
        tx.max_fee_per_gas = 30000000000;
        tx.gas_limit = 65000;
        tx.to = usdt;
        // "12.5" with 6 decimals becomes 12500000 base units; parsing and ABI encoding run inside
        // the loop and so are part of the timed cost.
        tx.data = evm::abi::encode_transfer(to, *evm::amount_to_u256("12.5", 6));
        benchmark::DoNotOptimize(tx.sign_hex(key.private_key));
    }
}
BENCHMARK(SignEip1559Transfer)->Unit(benchmark::kMicrosecond);

// Members initialise in declaration order: owner_pub reads owner, so owner must stay first. The
// blockhash is parsed as a Pubkey because both are the same 32-byte value.
struct SplSetup {
    crypto::SolanaKey owner = crypto::derive_solana_key_at_index(seed(), 0);
    sol::Pubkey owner_pub = *sol::pubkey_from_base58(owner.address);
    sol::Pubkey recipient = *sol::pubkey_from_base58(crypto::derive_solana_key_at_index(seed(), 1).address);
    sol::Pubkey mint = *sol::pubkey_from_base58("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
    sol::Pubkey blockhash = *sol::pubkey_from_base58("EkSnNWid2cvwEVnVx9aBqawnmiCNiDgp3gUdkDPTKN1N");
};

// Both associated token addresses are derived once, outside the loop; the variant below times them
// too, so the difference between the two is the derivation cost.
void BuildSignSplTransfer(benchmark::State& state) {
    SplSetup s;
    const auto source = sol::derive_associated_token_address(s.owner_pub, s.mint);
    const auto dest = sol::derive_associated_token_address(s.recipient, s.mint);
    // The amount is incremented each iteration so that each message, and therefore each signature,
    // differs.
    std::uint64_t amount = 12500000;
    // Passing false for create_destination leaves out the creation of the recipient's token
    // account.
    for (auto _ : state)
        benchmark::DoNotOptimize(sol::build_spl_transfer_wire(s.owner_pub, source, dest, s.recipient, s.mint, amount++,
                                                              6, s.blockhash, s.owner.secret_key, false));
}
BENCHMARK(BuildSignSplTransfer)->Unit(benchmark::kMicrosecond);

// The same with both associated token addresses derived each time.
void BuildSignSplTransferWithAddresses(benchmark::State& state) {
    SplSetup s;
    std::uint64_t amount = 12500000;
    for (auto _ : state) {
        const auto source = sol::derive_associated_token_address(s.owner_pub, s.mint);
        const auto dest = sol::derive_associated_token_address(s.recipient, s.mint);
        benchmark::DoNotOptimize(sol::build_spl_transfer_wire(s.owner_pub, source, dest, s.recipient, s.mint, amount++,
                                                              6, s.blockhash, s.owner.secret_key, false));
    }
}
BENCHMARK(BuildSignSplTransferWithAddresses)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
