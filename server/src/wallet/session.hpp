// An open wallet session: the derived keys and addresses of every wallet of the
// manifest, and the BIP-39 seed they came from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorral_utils/error.hpp"
#include "quorral_utils/secret.hpp"

namespace vantelle_server::wallet {

using quorral_utils::secret::SecretArray;
using quorral_utils::secret::SecretBytes;

// "wallet-{index}" with the manifest index; 0 is the main wallet.
std::string wallet_id(std::size_t index);

struct WalletSession {
    std::map<std::string, SecretBytes> evm_keys;
    std::map<std::string, std::string> evm_addresses;
    std::map<std::string, SecretBytes> solana_keys;
    std::map<std::string, std::string> solana_addresses;
    std::optional<SecretArray<64>> seed;
};

// Opens a session from seed.json and wallets.json in the runtime directory.
// Reads files only. No seed file (or no runtime directory) gives an empty
// session without a seed and no error.
quorral_utils::error::Result<WalletSession> unlock_seed(std::string_view passphrase);

}  // namespace vantelle_server::wallet
