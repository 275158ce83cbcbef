#include "wallet/session.hpp"

#include "wallet/manifest.hpp"

namespace vantelle_server::wallet {

namespace crypto = quorral_utils::crypto;
using quorral_utils::error::extend_err;
using quorral_utils::error::Result;

Result<WalletSession> unlock_seed(std::string_view passphrase) {
    if (!seed_exists()) return WalletSession{};
    auto path = QU_TRY(seed_path());
    auto record = QU_TRY(crypto::EncryptedSeed::load(path));
    // The phrase and the seed sit in wiping buffers and are wiped on every return.
    SecretString phrase = QU_TRY(record.decrypt(passphrase));
    SecretBytes seed = QU_TRY(crypto::mnemonic_to_seed(phrase.view()));

    // A manifest that exists but does not read must not open a session without
    // its agent wallets: their next save would drop them for good.
    auto manifest = extend_err(read_manifest(), "could not read the wallet manifest");
    if (!manifest) return quorral_utils::error::fail(std::move(manifest.error()));

    WalletSession session;
    for (const auto& entry : manifest->wallets) {
        auto id = wallet_id(entry.index);
        auto evm = QU_TRY(crypto::derive_evm_key_at_index(crypto::view(seed), entry.index));
        session.evm_keys.insert_or_assign(id, std::move(evm.private_key));
        session.evm_addresses.insert_or_assign(id, std::move(evm.address));
        auto sol = crypto::derive_solana_key_at_index(crypto::view(seed), entry.index);
        session.solana_keys.insert_or_assign(id, std::move(sol.secret_key));
        session.solana_addresses.insert_or_assign(id, std::move(sol.address));
    }
    session.seed = std::move(seed);
    return session;
}

}  // namespace vantelle_server::wallet
