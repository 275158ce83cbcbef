/*
 * Runs the checks that transfer routes make before sending. It finds the sender's key and address
 * for a wallet and network family, allows only agent wallets by their numeric id, and classifies
 * the token as native or USDT. It also resolves the configured network. upper_case, which dispatch
 * also uses, upper-cases valid UTF-8 characters and passes other bytes through.
 */
#include "transfers/guards.hpp"

#include <charconv>

#include <utf8proc.h>

#include "quorral_utils/core/text.hpp"
#include "state/app_state.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::wallet {

// The key and the address must both be stored under the id for the chosen family; if either is
// missing the result is nullopt.
std::optional<Sender> resolve_sender(const state::AppState& state, std::string_view wallet_id,
                                     chain::ChainFamily family) {
    const bool sol = family == chain::ChainFamily::Solana;
    const auto& keys = sol ? state.solana_keys : state.evm_keys;
    const auto& addresses = sol ? state.solana_addresses : state.evm_addresses;
    const std::string id(wallet_id);
    auto key = keys.find(id);
    auto address = addresses.find(id);
    if (key == keys.end() || address == addresses.end()) return std::nullopt;
    return Sender{key->second, address->second};
}

namespace {
// "wallet-" and an unsigned 32-bit decimal (one leading "+" and leading zeros allowed).
std::optional<std::uint32_t> wallet_index(std::string_view id) {
    constexpr std::string_view prefix = "wallet-";
    if (!id.starts_with(prefix)) return std::nullopt;
    id.remove_prefix(prefix.size());
    if (id.starts_with('+')) id.remove_prefix(1);
    // "wallet-+007" gives 7, while "wallet-", "wallet-+", "wallet-7x" and a value above the 32-bit
    // range are refused. from_chars rejects any sign, so only the single stripped "+" gets
    // through.
    if (id.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    return value;
}
}  // namespace

// The first manifest entry with that index decides. An id that does not parse, an index missing
// from the manifest or a non-agent entry all get the 403.
http::Outcome<std::uint32_t> require_agent_wallet(std::string_view wallet_id, const WalletManifest& manifest) {
    auto refuse = [] { return http::failure(403, "operation restricted to agent wallets"); };
    auto index = wallet_index(wallet_id);
    if (!index) return refuse();
    for (const auto& entry : manifest.wallets) {
        if (entry.index != *index) continue;
        if (entry.wallet_type == WalletType::Agent) return *index;
        return refuse();
    }
    return refuse();
}

// Compares after upper-casing, so "usdt" counts as USDT. The native symbol is checked first, so a
// network whose native symbol is USDT would treat it as native.
http::Outcome<bool> validate_transferable_token(std::string_view token, const chain::NetworkEntry& network) {
    const std::string upper = upper_case(token);
    if (upper == network.native_symbol) return true;
    if (upper == "USDT") return false;
    return http::failure(400, "unsupported token: " + std::string(token));
}

http::Outcome<const chain::NetworkEntry*> transfer_network(const state::Settings& settings) {
    const auto* network = chain::network_by_id(settings.network);
    if (!network) return http::failure(400, "unknown network: " + settings.network);
    return network;
}

http::Outcome<bool> validate_transferable_token(std::string_view token, const state::Settings& settings) {
    // An unknown network id is handed to network_or_base instead of being refused with a 400 as in
    // transfer_network.
    return validate_transferable_token(token, chain::network_or_base(settings.network));
}

// Addresses of 10 characters or fewer come back whole; longer ones keep the first 6 and last 4, so
// a 42-character EVM address becomes 13 characters.
std::string shorten_address(std::string_view address) {
    if (address.size() <= 10) return std::string(address);
    return std::string(address.substr(0, 6)) + "..." + std::string(address.substr(address.size() - 4));
}

std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = quorral_utils::text::decode_at(text, i);
        if (!d.valid) {  // not UTF-8: the byte stays as it is
            out.push_back(text[i]);
        } else {
            utf8proc_uint8_t buf[4];
            // Maps one code point to one code point, whose encoding can have a different byte
            // length from the input character; n is the number of bytes written to buf.
            auto n = utf8proc_encode_char(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.code_point)), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        i += d.length;
    }
    return out;
}

}  // namespace vantelle_server::wallet
