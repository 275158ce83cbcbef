// POST /api/credits/purchase: platform credits bought with a USDT transfer from
// the main wallet to the platform's receiving address, then reported to the
// backend (the confirmation and retries are in confirmation.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "credits/confirmation.hpp"
#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"
#include "quorral_utils/core/secret.hpp"
#include "state/chain.hpp"

namespace vantelle_server {
struct AppData;
namespace state {
struct AppState;
}
}  // namespace vantelle_server

namespace vantelle_server::credits {

struct PurchaseRequest {
    std::string token;
    std::string amount;
    std::optional<std::string> chain;
};
QU_JSON_RECORD(PurchaseRequest, field("token", &PurchaseRequest::token), field("amount", &PurchaseRequest::amount),
               field("chain", &PurchaseRequest::chain))

// What one purchase needs from the state, copied once; the key wipes itself.
struct PurchaseContext {
    std::string wallet_address;
    quorral_utils::secret::SecretBytes private_key;
    std::string rpc_url;
    std::uint64_t chain_id = 0;
    std::uint64_t gas_limit = 200000;
    chain::ChainFamily family = chain::ChainFamily::Evm;
    // The backend identity the credits are for (the pending entry's payer).
    std::optional<std::string> payer;
};

// Only USDT, in any letter case; else 400 "unsupported token: " and the text as received.
http::Outcome<void> validate_purchase_token(std::string_view token);
// A whole number of dollars, at least 5, judged on the exact text that is sent.
http::Outcome<double> validate_purchase_amount(std::string_view amount);
// The main wallet's address and a copy of its key on that chain; none when the session lacks either.
std::optional<std::pair<std::string, quorral_utils::secret::SecretBytes>> find_main_wallet_info(
    const state::AppState& state, bool solana);
boost::asio::awaitable<http::Outcome<PurchaseContext>> prepare_purchase_context(const AppData& app,
                                                                                std::optional<std::string> chain);
boost::asio::awaitable<http::Outcome<std::string>> fetch_receiving_address(const AppData& app,
                                                                           chain::ChainFamily family);

boost::asio::awaitable<http::Reply> purchase(http::Request& request, const AppData& app);

}  // namespace vantelle_server::credits
