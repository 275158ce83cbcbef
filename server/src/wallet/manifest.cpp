/*
 * Locates the seed and wallet-manifest files in the runtime directory and reads and writes the
 * manifest as JSON. It also supplies the JSON codec for WalletType. Path errors from the runtime
 * directory pass through unchanged. A missing manifest reads as an empty one, and load_manifest
 * turns any read error into an empty manifest as well. WalletType reads either a bare string or a
 * single-key object whose value is null, and always writes the bare string.
 */
#include "wallet/manifest.hpp"

#include "quorral_utils/core/fs.hpp"
#include "state/runtime.hpp"

namespace vantelle_server::wallet {

namespace {
constexpr std::string_view kMain = "Main";
constexpr std::string_view kAgent = "Agent";
}  // namespace

namespace fs = quorral_utils::fs;
namespace json = quorral_utils::json;

namespace {
Result<std::string> runtime_path() { return state::get_runtime_path(); }
}  // namespace

// Index 3 gives "wallet-3".
std::string wallet_id(std::uint32_t index) { return "wallet-" + std::to_string(index); }

Result<std::string> seed_path() {
    auto dir = runtime_path();
    if (!dir) return dir;
    return *dir + "/seed.json";
}

Result<std::string> manifest_path() {
    auto dir = runtime_path();
    if (!dir) return dir;
    return *dir + "/wallets.json";
}

bool seed_exists() {
    auto p = seed_path();
    return p && fs::file_exists(*p);
}

WalletManifest load_manifest() {
    auto m = read_manifest();
    // Any read error is discarded and becomes an empty manifest.
    return m ? std::move(*m) : WalletManifest{};
}

Result<WalletManifest> read_manifest() {
    auto p = manifest_path();
    if (!p) return quorral_utils::error::fail(std::move(p.error()));
    // A path that exists as neither file nor directory reads as an empty manifest, not an error.
    if (!fs::file_exists(*p) && !fs::dir_exists(*p)) return WalletManifest{};
    return json::read_json_from_file<WalletManifest>(*p);
}

Status save_manifest(const WalletManifest& manifest) {
    auto p = manifest_path();
    if (!p) return quorral_utils::error::fail(std::move(p.error()));
    return json::write_json_to_file(*p, manifest);
}

// Holds only the Main wallet at index 0.
WalletManifest main_only_manifest() { return WalletManifest{{WalletEntry{0, WalletType::Main, "Main Wallet"}}}; }

}  // namespace vantelle_server::wallet

namespace quorral_utils::json {

using vantelle_server::wallet::kAgent;
using vantelle_server::wallet::kMain;
using vantelle_server::wallet::WalletType;

namespace {
WalletType variant_or_fail(Reader& r, const std::string& name) {
    if (name == kMain) return WalletType::Main;
    if (name == kAgent) return WalletType::Agent;
    r.fail(unknown_variant_text(name, {kMain, kAgent}));
}
}  // namespace

void Codec<WalletType>::read(Reader& r, WalletType& out) {
    // Two forms are accepted: "Agent" and {"Agent": null}.
    char c = r.peek_non_ws();
    if (c == '"') {
        out = variant_or_fail(r, r.read_string());
        return;
    }
    if (c != '{') r.invalid_type("enum WalletType");
    r.begin_object();
    std::string key;
    // An empty object is rejected.
    if (!r.next_key(key, true)) r.fail("invalid type: map, expected enum WalletType");
    out = variant_or_fail(r, key);
    r.expect_colon();
    if (r.peek_non_ws() != 'n') r.invalid_type("unit variant");
    r.read_null();
    // A second key is rejected, as in {"Main": null, "Agent": null}.
    if (r.next_key(key, false)) r.fail("invalid length 2, expected map with a single key");
    r.leave();
}

nlohmann::ordered_json Codec<WalletType>::write(WalletType t) {
    // Anything other than Main is written as "Agent".
    return std::string(t == WalletType::Main ? kMain : kAgent);
}

}  // namespace quorral_utils::json
