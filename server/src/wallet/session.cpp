#include "wallet/session.hpp"

#include "quorral_utils/fs.hpp"
#include "state/runtime.hpp"

namespace vantelle_server::wallet {

using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;

std::string wallet_id(std::size_t index) { return "wallet-" + std::to_string(index); }

Result<WalletSession> unlock_seed(std::string_view passphrase) {
    (void)passphrase;
    auto root = state::get_runtime_path();
    if (!root) return WalletSession{};
    if (!quorral_utils::fs::file_exists(*root + "/seed.json")) return WalletSession{};
    // Decrypting the seed file and deriving the keys comes with the wallet's
    // key derivation; until then an existing seed file cannot be opened.
    return fail(err("wallet unlock is not available in this build"));
}

}  // namespace vantelle_server::wallet
