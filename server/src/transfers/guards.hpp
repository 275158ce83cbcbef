// The checks every transfer route shares: which wallet may send, which tokens
// move on the selected network, where the sender's key comes from, and the
// short form of an address used in history labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "state/chain.hpp"

namespace vantelle_server::state {
struct AppState;
struct Settings;
}  // namespace vantelle_server::state

namespace vantelle_server::wallet {

struct WalletManifest;

struct Sender {
    quorral_utils::crypto::SecretBytes key;  // wiped when dropped
    std::string address;
};

// The key and address of that wallet in the family's session maps (exact id
// match), only when both maps hold it. The caller holds the read lock.
std::optional<Sender> resolve_sender(const state::AppState& state, std::string_view wallet_id,
                                     chain::ChainFamily family);

// The agent's index, or the 403 "operation restricted to agent wallets".
// The selected network's row; a stored id missing from the table refuses the
// transfer instead of quietly sending on the display fallback.
http::Outcome<const chain::NetworkEntry*> transfer_network(const state::Settings& settings);

http::Outcome<std::uint32_t> require_agent_wallet(std::string_view wallet_id, const WalletManifest& manifest);

// True for the selected network's native coin, false for USDT, or the 400
// "unsupported token: {}" naming the token as received.
http::Outcome<bool> validate_transferable_token(std::string_view token, const state::Settings& settings);
// The same check against a network row already chosen.
http::Outcome<bool> validate_transferable_token(std::string_view token, const chain::NetworkEntry& network);

// At most 10 characters unchanged; otherwise the first 6, "...", the last 4.
std::string shorten_address(std::string_view address);

// Unicode upper case (simple mappings), for comparing token symbols.
std::string upper_case(std::string_view text);

}  // namespace vantelle_server::wallet
