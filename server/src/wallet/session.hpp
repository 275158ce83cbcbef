// An open wallet session: the derived keys and addresses of every wallet of the
// manifest, and the BIP-39 seed they came from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle_server::wallet {

using quorral_utils::crypto::SecretBytes;
using quorral_utils::crypto::SecretString;

// Keyed by wallet id ("wallet-{index}"). Secret values wipe themselves when
// dropped or replaced.
struct WalletSession {
    std::map<std::string, SecretBytes> evm_keys;          // 32-byte secp256k1 keys
    std::map<std::string, std::string> evm_addresses;     // "0x" + 40 lower-case hex digits
    std::map<std::string, SecretBytes> solana_keys;       // 32-byte Ed25519 secrets
    std::map<std::string, std::string> solana_addresses;  // Base58
    std::optional<SecretBytes> seed;                      // 64 bytes; absent without a seed file
};

// Opens a session from seed.json and wallets.json in the runtime directory.
// Reads files only and touches no shared state. No seed file gives an empty
// session without a seed and no error; a wrong passphrase gives the
// decryption error. No partial session is ever returned.
quorral_utils::error::Result<WalletSession> unlock_seed(std::string_view passphrase);

}  // namespace vantelle_server::wallet
