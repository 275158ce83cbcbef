// Each handler checks the request against the session and the settings,
// copies what the send needs under the read lock, releases it, sends, and
// records the outcome in the history under the write lock.
#include "transfers/routes.hpp"

#include <functional>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "system/lifecycle.hpp"
#include "transfers/context.hpp"
#include "transfers/dispatch.hpp"
#include "transfers/follow_up.hpp"
#include "transfers/guards.hpp"
#include "wallet/balances.hpp"
#include "wallet/manifest.hpp"
#include "wallet/requests.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace tx = vantelle_server::transaction;
using http::Request;
using http::Response;
using state::TransactionRecord;
using state::TransactionStatus;
using state::TransactionType;

namespace {

// Every log line in this file is tagged with this target name.
constexpr const char* LOG = "vantelle_server::wallet";
// Fallback for the ERC-20 gas limit and for the native gas limit; each falls back on its own, so
// setting one leaves the other at 200000.
constexpr std::uint64_t DEFAULT_GAS_LIMIT = 200000;

// The selected network's row and the chain settings, copied once.
void copy_chain_settings(const state::Settings& settings, const chain::NetworkEntry& network, TransferInputs& in) {
    // Copied into an owned string because the inputs are used after the read lock is released,
    // during the send and the follow-up.
    in.rpc_url = std::string(settings.effective_rpc_url());
    in.chain_id = network.chain_id;
    in.family = network.family;
    in.erc20_gas_limit = settings.erc20_gas_limit.value_or(DEFAULT_GAS_LIMIT);
    in.native_gas_limit = settings.native_gas_limit.value_or(DEFAULT_GAS_LIMIT);
}

// Scans the manifest in order and returns the label of the first entry whose index maps to this
// id. An id with no entry comes back unchanged, so the history still names the wallet.
std::string label_in(const WalletManifest& manifest, const std::string& id) {
    for (const auto& e : manifest.wallets)
        if (wallet_id(e.index) == id) return e.label;
    return id;
}

// Only Confirmed or Pending reach here, because finish answers a Failed send before this is
// called. Pending gives 202 with status "pending", Confirmed gives 200 with status "ok", and both
// carry the hash.
Response ok_reply(const tx::SentTransfer& sent) {
    const bool pending = sent.state == tx::SendState::Pending;
    // Pending: on its way, not yet confirmed; the history tells when it settles.
    return Response::json(pending ? 202 : 200,
                          nlohmann::json{{"status", pending ? "pending" : "ok"}, {"tx_hash", sent.hash}});
}

// The timestamp is taken when the entry is built, after the dispatch has returned, so it marks the
// end of the wait and not the broadcast.
TransactionRecord history_entry(TransactionType type, const TransferInputs& in, std::string from_label,
                                std::string to_label, const tx::SentTransfer& sent) {
    TransactionRecord record;
    record.transaction_type = type;
    record.amount = in.amount;
    record.token = in.token;
    record.from_label = std::move(from_label);
    record.to_label = std::move(to_label);
    record.transaction_hash = sent.hash;
    record.timestamp = quorral_utils::time::now_seconds();
    // Starts as Confirmed, and the two checks below override it, so any state other than Pending
    // or Failed is recorded as Confirmed.
    record.status = TransactionStatus::Confirmed;
    if (sent.state == tx::SendState::Pending) record.status = TransactionStatus::Pending;
    if (sent.state == tx::SendState::Failed) {
        record.status = TransactionStatus::Failed;
        // Dereferences failure without a check, relying on SentTransfer's rule that failure is set
        // whenever the state is Failed.
        record.error = std::string(sent.failure->message_or_placeholder());
    }
    return record;
}

// Carries only the family, the endpoint and the hash, which is what the background follow-up needs
// to ask the chain again; the sender's key is not part of it.
tx::PendingSend pending_send(const TransferInputs& in, const std::string& hash) {
    tx::PendingSend p;
    p.family = in.family;
    p.rpc_url = in.rpc_url;
    p.hash = hash;
    return p;
}

// How one route words and labels its outcome. Filled member by member in the
// handlers: g++ 12 miscompiles braced temporaries inside coroutines.
struct Outcome {
    // The history type recorded for this route's sends.
    TransactionType type;
    // Called only for Confirmed or Pending sends, never for Failed ones or error results.
    std::function<void(const std::string& hash)> log_success;
    // A format with one placeholder that receives the error's display text; null means the route
    // logs no error line.
    const char* failure_log = nullptr;                            // ERROR line of withdraw and fund-agent
    // Evaluated only after the dispatch, so any manifest lookup inside it sees the manifest as it
    // is at that point.
    std::function<std::pair<std::string, std::string>()> labels;  // from, to
};

// Turns the dispatch's result into the history entry and the reply. A send that
// reached the chain is always recorded: Confirmed, Pending (followed up in the
// background) or Failed with its hash, since the fee is spent either way.
asio::awaitable<http::Reply> finish(const AppData& app, const TransferInputs& in,
                                    quorral_utils::error::Result<tx::SentTransfer> result, const Outcome& outcome) {
    // An error result means nothing was broadcast, so no history entry is written and the caller
    // gets a 500.
    if (!result) {
        if (outcome.failure_log) QU_LOG_ERROR(LOG, fmt::runtime(outcome.failure_log), result.error().display());
        co_return http::failure(500, "transaction failed: " + result.error().display());
    }
    const tx::SentTransfer& sent = *result;
    if (sent.state == tx::SendState::Failed) {
        if (outcome.failure_log) QU_LOG_ERROR(LOG, fmt::runtime(outcome.failure_log), sent.failure->display());
    } else {
        outcome.log_success(sent.hash);
    }
    // Labels are built only for sends that reached the chain, which is the only case that needs
    // them.
    auto labels = outcome.labels();
    std::string from_label = std::move(labels.first), to_label = std::move(labels.second);
    auto record = history_entry(outcome.type, in, std::move(from_label), std::move(to_label), sent);
    {
        auto st = co_await app.state->write();
        st->record_transaction(std::move(record));
    }
    if (sent.state == tx::SendState::Pending) {
        // When the app has no shutdown holder, the follow-up gets a null signal.
        std::shared_ptr<Watch> shutdown = app.shutdown ? app.shutdown->shutdown_signal : nullptr;
        // Runs on this coroutine's executor with the shared state, so it can update the Pending
        // entry recorded above once the chain decides.
        tx::spawn_follow_up(co_await asio::this_coro::executor, app.state, std::move(shutdown),
                            pending_send(in, sent.hash), app.transfers->follow_up,
                            app.transfers->limits.rpc_timeout_secs);
    }
    // The entry is already recorded with its hash, but the reply is still a 500 whose text carries
    // the chain's error.
    if (sent.state == tx::SendState::Failed)
        co_return http::failure(500, "transaction failed: " + sent.failure->display());
    co_return ok_reply(sent);
}

// Every route dispatches with the options built from the app's transfer settings at call time.
asio::awaitable<quorral_utils::error::Result<tx::SentTransfer>> dispatch(const AppData& app, const TransferInputs& in) {
    co_return co_await dispatch_transfer(in, app.transfers->options());
}

// What a route adds to the shared opening. Filled member by member (see Outcome).
struct Opening {
    // Looked up with an exact id match in the maps of the selected network's family.
    std::string sender_id;       // the wallet that pays
    std::string missing_sender;  // the 400 text when the session lacks its key
    // When this is false, TransferInputs::native is left untouched and the route must set it
    // itself.
    bool check_token = true;     // native coin or USDT of the network; off where the route checked it itself
    std::string token;
    // Checks of the route's own: before the session (no lock held), then under
    // the same read lock before and after the sender is resolved.
    std::function<http::Outcome<void>()> before_session;
    // Runs under the read lock before the sender is resolved; it may fill inputs, such as the
    // destination.
    std::function<http::Outcome<void>(const state::AppState&, TransferInputs&)> before_sender;
    // Gets the network as well, so a second wallet can be resolved in the same family as the
    // sender.
    std::function<http::Outcome<void>(const state::AppState&, const chain::NetworkEntry&, TransferInputs&)>
        after_sender;
};

// The opening every transfer route shares: the admin token, then under one
// read lock the open session, the selected network (read once, so a switch
// meanwhile cannot pair one network's coin with another's endpoint), the
// token, the sender's key and address and a copy of the chain settings.
asio::awaitable<http::Outcome<TransferInputs>> open_transfer(const Request& request, const AppData& app,
                                                             const Opening& o) {
    // The admin check comes first, so no lock is taken and no route check runs for a request that
    // fails it.
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    // Runs without any lock, which makes it the place for file reads such as loading the manifest.
    if (o.before_session)
        if (auto ok = o.before_session(); !ok) co_return http::failure(std::move(ok.error()));
    // Created before the lock so that the hooks below can write into it.
    TransferInputs in;
    // The guard lives until this coroutine returns, so every check below and both hooks see one
    // consistent snapshot.
    auto st = co_await app.state->read();
    // A locked session refuses the send with 403 before any network or token check.
    if (!st->session_active) co_return http::failure(403, "wallet not unlocked");
    auto selected = transfer_network(st->settings);
    if (!selected) co_return http::failure(std::move(selected.error()));
    // The outer dereference unwraps the outcome and the inner one the row pointer.
    const auto& network = **selected;
    if (o.check_token) {
        auto native = validate_transferable_token(o.token, network);
        if (!native) co_return http::failure(std::move(native.error()));
        // True means the native coin and false means USDT, and this decides which send the
        // dispatch picks.
        in.native = *native;
    }
    if (o.before_sender)
        if (auto ok = o.before_sender(*st, in); !ok) co_return http::failure(std::move(ok.error()));
    auto sender = resolve_sender(*st, o.sender_id, network.family);
    // Each route chooses the 400 text, for example "wallet not found: " followed by the id for
    // send.
    if (!sender) co_return http::failure(400, o.missing_sender);
    // Moved rather than copied, so only this one copy of the key travels with the inputs.
    in.key = std::move(sender->key);
    in.from = std::move(sender->address);
    // Taken from the same snapshot as the network row, so the endpoint, the chain id and the gas
    // limits all belong to one selection.
    copy_chain_settings(st->settings, network, in);
    if (o.after_sender)
        if (auto ok = o.after_sender(*st, network, in); !ok) co_return http::failure(std::move(ok.error()));
    // The read guard is destroyed on return, releasing the lock before the caller dispatches.
    co_return std::move(in);
}

}  // namespace

asio::awaitable<http::Reply> send(Request& request, const AppData& app) {
    auto body = http::json_body<SendRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    // Without from_wallet, the send comes from wallet_id(0), the wallet the other routes label
    // "Main Wallet".
    const std::string sender_id = body->from_wallet.value_or(wallet_id(0));
    Opening opening;
    opening.sender_id = sender_id;
    opening.missing_sender = "wallet not found: " + sender_id;
    opening.token = body->token;
    auto opened = co_await open_transfer(request, app, opening);
    if (!opened) co_return http::failure(std::move(opened.error()));
    TransferInputs in = std::move(*opened);
    // The destination is the caller's address as received; this route does not check its format.
    in.to = body->to_address;
    in.token = body->token;
    in.amount = body->amount;
    auto result = co_await dispatch(app, in);
    Outcome outcome;
    outcome.type = TransactionType::Transfer;
    // Captures by reference, which works because finish is awaited while in and sender_id are
    // still in scope.
    outcome.log_success = [&](const std::string& hash) {
        QU_LOG_INFO(LOG, "Sent {} {} from {} to {} (tx: {})", in.amount, in.token, sender_id, in.to, hash);
    };
    outcome.failure_log = nullptr;
    // The recipient label is the shortened address; for example, a 42-character address becomes
    // its first 6 characters, "...", and its last 4, which is 13 characters.
    outcome.labels = [&] { return std::make_pair(label_in(load_manifest(), sender_id), shorten_address(in.to)); };
    auto reply = co_await finish(app, in, std::move(result), outcome);
    // Balances are refreshed only after a successful reply, and only on this route.
    if (reply) co_await refresh_all_balances(*app.state);
    co_return reply;
}

asio::awaitable<http::Reply> transfer(Request& request, const AppData& app) {
    auto body = http::json_body<TransferRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    Opening opening;
    // This route has no default sender: the body must name the wallet.
    opening.sender_id = body->from_wallet;
    opening.missing_sender = "wallet key not available";
    // USDT only, checked case-insensitively before the session.
    opening.check_token = false;  // USDT only, checked before the session
    opening.before_session = [&]() -> http::Outcome<void> {
        // Comparing the upper-case form accepts "usdt" or "Usdt", while the error echoes the token
        // exactly as sent.
        if (upper_case(body->token) != "USDT") return http::failure(400, "unsupported token: " + body->token);
        // The sender must be an agent wallet in the manifest, checked before the lock is taken.
        if (auto agent = require_agent_wallet(body->from_wallet, load_manifest()); !agent)
            return http::failure(std::move(agent.error()));
        return {};
    };
    auto opened = co_await open_transfer(request, app, opening);
    if (!opened) co_return http::failure(std::move(opened.error()));
    TransferInputs in = std::move(*opened);
    // Set by hand because the opening skipped the token check that would otherwise have set it.
    in.native = false;
    in.to = body->to_address;
    in.token = body->token;
    in.amount = body->amount;
    auto result = co_await dispatch(app, in);
    Outcome outcome;
    outcome.type = TransactionType::Transfer;
    outcome.log_success = [&](const std::string& hash) {
        QU_LOG_INFO(LOG, "Transfer {} {} from {} to {} (tx: {})", in.amount, in.token, body->from_wallet, in.to, hash);
    };
    outcome.failure_log = nullptr;
    outcome.labels = [&] {
        return std::make_pair(label_in(load_manifest(), body->from_wallet), shorten_address(in.to));
    };
    co_return co_await finish(app, in, std::move(result), outcome);
}

asio::awaitable<http::Reply> withdraw(Request& request, const AppData& app) {
    auto body = http::json_body<WithdrawRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    Opening opening;
    // The sender is always wallet_id(0), and the body cannot choose a different one.
    opening.sender_id = wallet_id(0);
    opening.missing_sender = "main wallet key not available";
    opening.token = body->token;
    // The destination comes only from the settings, read under the same lock as the network, never
    // from the body.
    opening.before_sender = [](const state::AppState& st, TransferInputs& in) -> http::Outcome<void> {
        if (!st.settings.cold_wallet_address) return http::failure(400, "no cold wallet address configured");
        in.to = *st.settings.cold_wallet_address;
        return {};
    };
    auto opened = co_await open_transfer(request, app, opening);
    if (!opened) co_return http::failure(std::move(opened.error()));
    TransferInputs in = std::move(*opened);
    in.token = body->token;
    in.amount = body->amount;
    auto result = co_await dispatch(app, in);
    Outcome outcome;
    outcome.type = TransactionType::Withdraw;
    outcome.log_success = [&](const std::string& hash) {
        QU_LOG_INFO(LOG, "Withdrew {} {} to cold wallet (tx: {})", in.amount, in.token, hash);
    };
    // Withdraw failures get an ERROR log line, while send, transfer and refund leave this null.
    outcome.failure_log = "Withdraw tx failed: {}";
    // Fixed labels: neither the manifest nor the address is consulted.
    outcome.labels = [] { return std::make_pair(std::string("Main Wallet"), std::string("Cold Wallet")); };
    co_return co_await finish(app, in, std::move(result), outcome);
}

asio::awaitable<http::Reply> fund_agent(Request& request, const AppData& app) {
    auto body = http::json_body<FundAgentRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    // Declared outside the hook so that the label lambda reuses the manifest loaded under the
    // lock, with no second read.
    WalletManifest manifest;
    Opening opening;
    opening.sender_id = wallet_id(0);
    opening.missing_sender = "main wallet key not available";
    opening.token = body->token;
    opening.after_sender = [&](const state::AppState& st, const chain::NetworkEntry& network,
                               TransferInputs& in) -> http::Outcome<void> {
        // Resolved in the sender's family, so an agent that has no key in this family gives the
        // 400 below.
        auto agent = resolve_sender(st, body->agent_wallet_id, network.family);  // its key copy is dropped here
        // This check comes before the agent check, so an unknown id gets this 400 before any 403.
        if (!agent) return http::failure(400, "agent wallet not found: " + body->agent_wallet_id);
        in.to = std::move(agent->address);
        // Loaded while the read lock is held, because this hook runs inside open_transfer.
        manifest = load_manifest();
        // Only agent wallets can be funded; the main wallet or an unlisted id is refused here.
        if (auto ok = require_agent_wallet(body->agent_wallet_id, manifest); !ok)
            return http::failure(std::move(ok.error()));
        return {};
    };
    auto opened = co_await open_transfer(request, app, opening);
    if (!opened) co_return http::failure(std::move(opened.error()));
    TransferInputs in = std::move(*opened);
    in.token = body->token;
    in.amount = body->amount;
    auto result = co_await dispatch(app, in);
    Outcome outcome;
    outcome.type = TransactionType::Fund;
    outcome.log_success = [&](const std::string& hash) {
        QU_LOG_INFO(LOG, "Funded agent {} with {} {} (tx: {})", body->agent_wallet_id, in.amount, in.token, hash);
    };
    // Logged from finish with the chain's or the dispatch's error text.
    outcome.failure_log = "Fund agent tx failed: {}";
    outcome.labels = [&] {
        return std::make_pair(std::string("Main Wallet"), label_in(manifest, body->agent_wallet_id));
    };
    co_return co_await finish(app, in, std::move(result), outcome);
}

asio::awaitable<http::Reply> refund(Request& request, const AppData& app) {
    auto body = http::json_body<RefundRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    // Filled in before_session and read again by the label lambda after the send.
    WalletManifest manifest;
    Opening opening;
    // The paying wallet is the agent named in the body, and its key must be in the session.
    opening.sender_id = body->wallet_id;
    opening.missing_sender = "wallet key not available";
    opening.token = body->token;
    // The agent check runs before the lock, so a wallet that is not an agent is refused before the
    // session is looked at.
    opening.before_session = [&]() -> http::Outcome<void> {
        manifest = load_manifest();
        if (auto ok = require_agent_wallet(body->wallet_id, manifest); !ok) return http::failure(std::move(ok.error()));
        return {};
    };
    // The recipient is wallet_id(0)'s address in the selected family, resolved under the same lock
    // as the sender.
    opening.after_sender = [](const state::AppState& st, const chain::NetworkEntry& network,
                              TransferInputs& in) -> http::Outcome<void> {
        auto main = resolve_sender(st, wallet_id(0), network.family);
        // The main wallet's key is not needed; this only tells whether the session holds its
        // address for this family.
        if (!main) return http::failure(400, "main wallet not found");
        in.to = std::move(main->address);
        return {};
    };
    auto opened = co_await open_transfer(request, app, opening);
    if (!opened) co_return http::failure(std::move(opened.error()));
    TransferInputs in = std::move(*opened);
    in.token = body->token;
    in.amount = body->amount;
    auto result = co_await dispatch(app, in);
    Outcome outcome;
    outcome.type = TransactionType::Refund;
    outcome.log_success = [&](const std::string& hash) {
        QU_LOG_INFO(LOG, "Refund {} {} from {} to main wallet (tx: {})", in.amount, in.token, body->wallet_id, hash);
    };
    outcome.failure_log = nullptr;
    // The agent's manifest label names the sender, and the recipient is the fixed "Main Wallet".
    outcome.labels = [&] { return std::make_pair(label_in(manifest, body->wallet_id), std::string("Main Wallet")); };
    co_return co_await finish(app, in, std::move(result), outcome);
}

}  // namespace vantelle_server::wallet
