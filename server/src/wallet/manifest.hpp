// The wallet's two files in the runtime directory: the encrypted seed
// (seed.json, its record lives in the utility library) and the manifest
// (wallets.json) listing which derivation indexes exist, of which kind and label.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server::wallet {

using quorral_utils::error::Result;
using quorral_utils::error::Status;

enum class WalletType : std::uint8_t { Main, Agent };

}  // namespace vantelle_server::wallet

// Written "Main" / "Agent"; read from those strings (case-sensitive) or {"Main": null}.
template <>
struct quorral_utils::json::Codec<vantelle_server::wallet::WalletType> {
    static void read(Reader& r, vantelle_server::wallet::WalletType& out);
    static nlohmann::ordered_json write(vantelle_server::wallet::WalletType t);
};

namespace vantelle_server::wallet {

struct WalletEntry {
    std::uint32_t index = 0;
    WalletType wallet_type = WalletType::Main;
    std::string label;

    bool operator==(const WalletEntry&) const = default;
};
QU_JSON_RECORD(WalletEntry, field("index", &WalletEntry::index), field("wallet_type", &WalletEntry::wallet_type),
               field("label", &WalletEntry::label))

struct WalletManifest {
    std::vector<WalletEntry> wallets;

    bool operator==(const WalletManifest&) const = default;
};
QU_JSON_RECORD(WalletManifest, field("wallets", &WalletManifest::wallets))

// "wallet-{index}"; wallet-0 is the main wallet.
std::string wallet_id(std::uint32_t index);

Result<std::string> seed_path();
Result<std::string> manifest_path();
// A regular file at seed_path (links followed); false when the path cannot be resolved.
bool seed_exists();

// Lenient read for listings: a missing, unreadable or invalid file gives no entries.
WalletManifest load_manifest();
// Read for opening a session or changing the manifest: a missing file is an empty
// manifest, but a file that exists and does not read is an error, so that a save
// never silently replaces agent wallets the program could not read.
Result<WalletManifest> read_manifest();
// Pretty JSON, replaced atomically.
Status save_manifest(const WalletManifest& manifest);

// The manifest a new or imported seed starts with: index 0, Main, "Main Wallet".
WalletManifest main_only_manifest();

}  // namespace vantelle_server::wallet
