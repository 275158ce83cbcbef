// The wallet list, the cold address, the network choice and agent wallets.
#include <limits>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "system/auth.hpp"
#include "state/chain.hpp"
#include "http/body.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/chain/solana.hpp"
#include "state/shared.hpp"
#include "wallet/balances.hpp"
#include "wallet/manifest.hpp"
#include "wallet/requests.hpp"
#include "wallet/routes.hpp"
#include "wallet/shared.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace crypto = quorral_utils::crypto;
namespace json = quorral_utils::json;

namespace {
// {"wallets": [...]} with each record in its declared key order.
Response wallets_reply(const std::vector<WalletListEntry>& list) {
    // The list is spliced in as text, so it isn't parsed again into an object.
    return Response::json_text(200, "{\"wallets\":" + json::to_string(list) + "}");
}

// The list is copied under the read lock, which is released when the coroutine returns.
asio::awaitable<std::vector<WalletListEntry>> copy_wallets(state::SharedState& shared) {
    auto st = co_await shared.read();
    co_return st->wallets;
}
}  // namespace

asio::awaitable<Reply> exists(Request&, const AppData&) {
    // This reply needs no authentication and only reports whether the seed file exists.
    co_return Response::json(200, nlohmann::json{{"has_wallets", seed_exists()}});
}

asio::awaitable<Reply> refresh(Request& request, const AppData& app) {
    // Admin is required, and the reply waits until every balance query has finished.
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    co_await refresh_all_balances(*app.state);
    co_return wallets_reply(co_await copy_wallets(*app.state));
}

asio::awaitable<Reply> get_all(Request& request, const AppData& app) {
    // The read lock covers both the token check and the reply, so the reply matches the state that
    // was checked.
    auto st = co_await app.state->read();
    if (auto ok = auth::require_auth(request, st->admin_tokens); !ok) co_return http::failure(std::move(ok.error()));
    co_return wallets_reply(st->wallets);
}

// Gives the same reply as get_all.
asio::awaitable<Reply> get_balances(Request& request, const AppData& app) { co_return co_await get_all(request, app); }

asio::awaitable<Reply> set_cold(Request& request, const AppData& app) {
    // The body is parsed before authentication, so a malformed body gets its parse error even
    // without credentials.
    auto body = http::json_body<SetColdRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // The write lock is taken before validating, so the network family read here and the stored
    // address belong to the same state.
    auto st = co_await app.state->write();
    if (chain::network_or_base(st->settings.network).family == chain::ChainFamily::Solana) {
        if (!quorral_utils::solana::is_valid_address(body->address))
            co_return http::failure(400, "invalid Solana address format");
    } else if (!quorral_utils::evm::parse_address(body->address)) {
        co_return http::failure(400, "invalid address format");
    }
    st->settings.cold_wallet_address = body->address;
    // The save is prepared under the lock and written after unlocking. A failed write is only
    // logged: the reply is still 200 and the in-memory value stays.
    auto pending = st->prepare_save();
    st.unlock();
    if (auto saved = pending.write(); !saved) QU_LOG_ERROR(LOG, "Failed to save state: {}", saved.error().display());
    co_return Response::json(200, nlohmann::json{{"address", body->address}, {"status", "ok"}});
}

asio::awaitable<Reply> get_cold(Request& request, const AppData& app) {
    auto st = co_await app.state->read();
    if (auto ok = auth::require_auth(request, st->admin_tokens); !ok) co_return http::failure(std::move(ok.error()));
    nlohmann::json address = nullptr;
    if (st->settings.cold_wallet_address) address = *st->settings.cold_wallet_address;
    co_return Response::json(200, nlohmann::json{{"address", address}});
}

asio::awaitable<Reply> set_network(Request& request, const AppData& app) {
    auto body = http::json_body<SetNetworkRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // An unknown network is rejected before any state changes.
    if (!chain::network_by_id(body->network)) co_return http::failure(400, "unknown network: " + body->network);
    {
        auto st = co_await app.state->write();
        st->settings.network = body->network;
        // Switching networks drops any custom RPC URL, so the new network's default applies.
        st->settings.custom_rpc_url.reset();
        auto pending = st->prepare_save();
        st.unlock();
        if (auto saved = pending.write(); !saved)
            QU_LOG_ERROR(LOG, "Failed to save network setting: {}", saved.error().display());
    }
    // The refresh runs after the lock block closes, because it takes its own locks.
    co_await refresh_all_balances(*app.state);
    auto list = co_await copy_wallets(*app.state);
    co_return Response::json(
        200, nlohmann::json{{"network", body->network}, {"status", "ok"}, {"wallets", json::to_sorted(list)}});
}

asio::awaitable<Reply> create_agent(Request& request, const AppData& app) {
    auto body = http::json_body<CreateAgentRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    {
        auto st = co_await app.state->read();
        if (auto ok = auth::require_auth(request, st->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
        // Agent creation needs an unlocked session.
        if (!st->session_active) co_return http::failure(403, "wallet not unlocked");
    }
    if (!seed_exists()) co_return http::failure(400, "no seed phrase -- initialize first");
    // Manifest changes one at a time, so two agents never take the same index.
    auto gate = co_await app.seed_gate->write();
    crypto::SecretBytes seed;
    {
        auto st = co_await app.state->read();
        // Checked again because the session may have closed between the two reads.
        if (!st->session_active || !st->seed) co_return http::failure(500, "seed bytes not available in memory");
        seed = *st->seed;
    }
    auto manifest = read_manifest();
    if (!manifest) co_return http::failure(500, "failed to read wallet manifest: " + manifest.error().display());
    // The new index is the highest index plus one, not the count: indices {0, 3} give 4, and an
    // empty manifest gives 0. The maximum is rejected because adding one would wrap to 0.
    std::uint32_t index = 0;
    if (!manifest->wallets.empty()) {
        std::uint32_t top = 0;
        for (const auto& e : manifest->wallets) top = std::max(top, e.index);
        if (top == std::numeric_limits<std::uint32_t>::max()) co_return http::failure(500, "no wallet index left");
        index = top + 1;
    }
    // The default label uses the index, as in "Agent Wallet 4".
    std::string label = body->label ? *body->label : "Agent Wallet " + std::to_string(index);
    auto evm = crypto::derive_evm_key_at_index(crypto::view(seed), index);
    if (!evm) co_return http::failure(500, "failed to derive wallet: " + evm.error().display());
    auto sol = crypto::derive_solana_key_at_index(crypto::view(seed), index);
    manifest->wallets.push_back(WalletEntry{index, WalletType::Agent, label});
    // The manifest is saved before any keys are installed, so a failed save returns 500 and adds
    // no keys.
    if (auto saved = save_manifest(*manifest); !saved)
        co_return http::failure(500, "failed to save wallet manifest: " + saved.error().display());
    auto id = wallet_id(index);
    std::string address = evm->address;
    {
        auto st = co_await app.state->write();
        // A lock while the keys were derived: the manifest keeps the entry, the
        // closed session gets no keys.
        if (st->session_active) {
            // insert_or_assign replaces any key already stored under this id.
            st->evm_keys.insert_or_assign(id, std::move(evm->private_key));
            st->evm_addresses.insert_or_assign(id, evm->address);
            st->solana_keys.insert_or_assign(id, std::move(sol.secret_key));
            st->solana_addresses.insert_or_assign(id, sol.address);
        }
    }
    QU_LOG_INFO(LOG, "Created agent wallet {} (index {}): {}", label, index, address);
    co_return Response::json(200, nlohmann::json{{"address", address}, {"id", id}, {"label", label}});
}

}  // namespace vantelle_server::wallet
