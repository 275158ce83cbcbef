/*
 * Runs a credit purchase from the HTTP request to the backend's first verdict. The request is
 * checked (body, admin token, token name, whole-dollar amount of at least 5), and a
 * PurchaseContext is built from the unlocked wallet state. The transfer then runs in a detached
 * coroutine, so a departing client does not stop it. The on_broadcast hook stores a
 * PendingPurchase as soon as the node accepts the transaction, and a transfer that fails on chain
 * removes it again. The finished transfer is submitted to the backend once; a failed submission is
 * noted on the entry for the retry pass, and the request coroutine returns whatever Reply the task
 * stored.
 */
#include "credits/purchase.hpp"

#include <charconv>
#include <cmath>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "async/notify.hpp"
#include "backend/backend.hpp"
#include "http/body.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "transfers/context.hpp"
#include "transfers/transaction.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::credits {

namespace asio = boost::asio;
namespace crypto = quorral_utils::crypto;
using chain::ChainFamily;
using http::Reply;
using http::Request;
using http::Response;
using quorral_utils::secret::SecretBytes;
using state::PendingPurchase;

namespace {

constexpr const char* LOG = "vantelle_server::credits";
// Used when the settings hold no erc20_gas_limit.
constexpr std::uint64_t DEFAULT_GAS_LIMIT = 200000;
// Returned for every amount that parses but is not a whole number of at least 5, and for values
// out of double's range.
constexpr std::string_view WHOLE_DOLLARS = "amount must be a whole dollar value of $5 or more";

// True when the decimal text (already known to parse) names a whole number:
// no non-zero digit after the decimal point once the exponent is applied.
bool names_whole_number(std::string_view text) {
    std::size_t i = 0;
    // The sign does not matter for wholeness, so it is skipped.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::string digits;
    long long point = -1;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            point = static_cast<long long>(digits.size());
            continue;
        }
        // Reached only for characters such as those of "inf" or "nan", which from_chars accepts
        // but which have no digits to check.
        if (text[i] < '0' || text[i] > '9') return false;
        digits.push_back(text[i]);
    }
    // Without a decimal point, the point sits after the last digit.
    if (point < 0) point = static_cast<long long>(digits.size());
    if (i < text.size()) {  // exponent
        if (i + 1 >= text.size()) return false;
        long long exp = 0;
        auto [end, ec] =
            std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
        // An exponent too large for long long is pinned to plus or minus a million, so its sign
        // still decides the outcome. A large positive one moves the point past the digits, which
        // then reads as whole; a large negative one moves it before them, which reads as whole
        // only if every digit is '0'.
        if (ec == std::errc::result_out_of_range)
            exp = text[i + 1] == '-' ? -1'000'000 : 1'000'000;
        else if (ec != std::errc{} || end != text.data() + text.size())
            return false;
        // The clamp keeps point += exp from overflowing.
        exp = std::clamp(exp, -1'000'000LL, 1'000'000LL);
        point += exp;
    }
    // Digits from the shifted point on are the fraction, and a point below 0 makes every digit
    // fractional. Example: "1.50e1" has digits "150" and point 1, then 2; digits[2] is '0', so
    // true. "5.01" has point 1, and digits[2] is '1', so false.
    for (long long k = std::max(point, 0LL); k < static_cast<long long>(digits.size()); ++k)
        if (digits[std::size_t(k)] != '0') return false;
    return true;
}

// Step by step on its own strand of work, apart from the request: a client
// that goes away (or a server that stops) must not cut a paid purchase short.
struct Purchase {
    std::shared_ptr<const AppData> app;  // a copy of the handles, alive as long as the task
    PurchaseContext ctx;
    PurchaseRequest body;
};

PendingPurchase pending_entry(const Purchase& p, std::string hash, const std::optional<std::string>& solana_address,
                              const std::optional<std::string>& solana_signature) {
    // timestamp is when the entry is built. payer_address carries ctx.payer, the identity that
    // submission later requires the held key to belong to.
    PendingPurchase e;
    e.transaction_hash = std::move(hash);
    e.token = p.body.token;
    e.amount = p.body.amount;
    e.chain_id = p.ctx.chain_id;
    e.chain = p.body.chain;
    e.solana_address = solana_address;
    e.solana_signature = solana_signature;
    e.timestamp = quorral_utils::time::now_seconds();
    e.payer_address = p.ctx.payer;
    return e;
}

// Appended the moment the node took the transaction, before any waiting, so
// a stop or a crash from here on leaves the purchase to the retries.
asio::awaitable<void> enqueue_pending_purchase(std::shared_ptr<const AppData> app, PendingPurchase entry) {
    QU_LOG_INFO(LOG, "Credit purchase tx broadcast: {}", entry.transaction_hash);
    // The write lock is held across push_back and save, so the saved state includes the new entry.
    auto st = co_await app->state->write();
    st->pending_purchases.push_back(std::move(entry));
    // A failed save is only logged; the entry stays in memory and the purchase goes on.
    if (auto s = st->save(); !s) QU_LOG_ERROR(LOG, "Failed to save pending purchase: {}", s.error().display());
}

// A transfer that failed on chain paid nothing: its entry goes.
asio::awaitable<void> drop_pending_purchase(const AppData& app, const std::string& hash) {
    auto st = co_await app.state->write();
    auto removed = std::erase_if(st->pending_purchases, [&](const auto& p) { return p.transaction_hash == hash; });
    // Nothing was removed, so there is nothing to save.
    if (removed == 0) co_return;
    if (auto s = st->save(); !s) QU_LOG_ERROR(LOG, "Failed to save pending purchase: {}", s.error().display());
}

Response already_processed_reply() {
    return Response::json(200, nlohmann::json{{"status", "ok"}, {"note", "purchase already processed"}});
}

asio::awaitable<Reply> handle_purchase_confirmation(const AppData& app, PurchaseResult result,
                                                    const PendingPurchase& entry) {
    const std::string& hash = entry.transaction_hash;
    switch (result.kind) {
        // Confirmed and AlreadyProcessed both close the entry through confirm_purchase. That call
        // records history only while the entry still exists, so a retry pass that got there first
        // adds nothing; its bool result is not used here.
        case PurchaseResult::Kind::Confirmed:
            co_await confirm_purchase(app, hash, entry.token, entry.amount);
            co_return Response::json_text(200, std::move(result.text));
        case PurchaseResult::Kind::AlreadyProcessed:
            co_await confirm_purchase(app, hash, entry.token, entry.amount);
            co_return already_processed_reply();
        case PurchaseResult::Kind::Failed: break;
    }
    // A failed first submission still answers 200, since the transfer went out; the entry stays
    // pending for retry_pending_purchases.
    QU_LOG_WARN(LOG, "First confirmation attempt failed for {}: {}. Will retry automatically.", hash, result.text);
    // The default policy: 5 s base, doubled per failed attempt, capped at 600 s.
    const RetryPolicy policy;
    co_await note_failed_attempt(app, hash, result, policy);
    nlohmann::ordered_json reply;
    reply["status"] = "pending_confirmation";
    reply["tx_hash"] = hash;
    reply["note"] = "Transaction broadcast successfully. Credits will be applied once backend confirms.";
    reply["first_error"] = result.text;
    co_return Response::json_text(200, reply.dump());
}

asio::awaitable<Reply> run_purchase(std::shared_ptr<Purchase> p) {
    const AppData& app = *p->app;
    const PurchaseContext& ctx = p->ctx;
    auto receiving = co_await fetch_receiving_address(app, ctx.family);
    if (!receiving) co_return http::failure(std::move(receiving.error()));

    std::optional<std::string> solana_address, solana_signature;
    // For Solana, wallet 0's EVM address is signed with the Solana key so the backend receives
    // both the Solana address and the signature. evm_address stays empty when wallet 0 has no EVM
    // address.
    if (ctx.family == ChainFamily::Solana) {
        std::string evm_address;
        {
            auto st = co_await app.state->read();
            auto it = st->evm_addresses.find(wallet::wallet_id(0));
            if (it != st->evm_addresses.end()) evm_address = it->second;
        }
        auto message = crypto::solana_link_message(evm_address);
        auto signature = crypto::sign_solana_message(crypto::as_bytes(message), crypto::view(ctx.private_key));
        if (!signature) {
            QU_LOG_ERROR(LOG, "Failed to sign Solana link message: {}", signature.error().display());
            co_return http::failure(500, "failed to sign Solana link: " + signature.error().display());
        }
        solana_address = ctx.wallet_address;
        // The raw signature bytes are sent as base58 text.
        solana_signature = crypto::base58_encode(*signature);
    }

    QU_LOG_INFO(LOG, "Purchasing ${} credits with USDT on {} -> sending to {}", p->body.amount,
                chain::debug_text(ctx.family), *receiving);
    auto options = app.transfers->options();
    std::optional<PendingPurchase> entry;
    auto keep = p;
    // The hook fills the local entry and returns the enqueue coroutine for the transfer code to
    // await. entry is captured by reference because the transfer call completes within this frame;
    // keep holds the Purchase inside the hook.
    options.on_broadcast = [keep, &entry, solana_address, solana_signature](std::string hash) {
        entry = pending_entry(*keep, std::move(hash), solana_address, solana_signature);
        return enqueue_pending_purchase(keep->app, *entry);
    };
    auto key = crypto::view(ctx.private_key);
    quorral_utils::error::Result<transaction::SentTransfer> sent;
    if (ctx.family == ChainFamily::Solana)
        sent = co_await transaction::transfer_usdt_solana(key, ctx.wallet_address, *receiving, p->body.amount,
                                                          ctx.rpc_url, options);
    else
        sent = co_await transaction::transfer_stablecoin(key, ctx.wallet_address, *receiving, p->body.amount,
                                                         ctx.rpc_url, ctx.chain_id, ctx.gas_limit, options);
    if (!sent) {
        QU_LOG_ERROR(LOG, "Credit purchase tx failed: {}", sent.error().display());
        co_return http::failure(500, "transaction failed: " + sent.error().display());
    }
    // If the hook never ran, an entry is built from the sent hash so there is something to submit.
    // That entry was never added to state.
    if (!entry) entry = pending_entry(*p, sent->hash, solana_address, solana_signature);  // not expected
    // A transfer that failed on chain still returns a hash, so the entry stored at broadcast is
    // removed by that hash.
    if (sent->state == transaction::SendState::Failed) {
        QU_LOG_ERROR(LOG, "Credit purchase tx failed: {}", sent->failure->display());
        co_await drop_pending_purchase(app, sent->hash);
        co_return http::failure(500, "transaction failed: " + sent->failure->display());
    }
    // Confirmed, or still unconfirmed after the wait: the backend checks the
    // chain itself, and the retries take over whatever it cannot confirm yet.
    auto result = co_await submit_purchase_to_backend(app, *entry);
    co_return co_await handle_purchase_confirmation(app, std::move(result), *entry);
}

// Parameters, not lambda captures: they live in the coroutine's own frame.
asio::awaitable<void> run_detached(std::shared_ptr<Purchase> p, std::shared_ptr<Watch> done,
                                   std::shared_ptr<std::optional<Reply>> outcome) {
    *outcome = co_await run_purchase(std::move(p));
    // done is set only after outcome has been written, so the waiting request always finds a
    // value.
    done->send(true);
}

}  // namespace

// Case-insensitive: "usdt" passes. The error echoes the token as sent.
http::Outcome<void> validate_purchase_token(std::string_view token) {
    std::string upper(token);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "USDT") return http::failure(400, "unsupported token: " + std::string(token));
    return {};
}

http::Outcome<double> validate_purchase_amount(std::string_view text) {
    double value = 0;
    // from_chars for double uses no locale and accepts neither a leading '+' nor leading
    // whitespace, and end must reach the end of the text.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range still names a number: too large is not finite, too small is below 5.
    if ((ec != std::errc{} && ec != std::errc::result_out_of_range) || end != text.data() + text.size() || text.empty())
        return http::failure(400, "invalid or non-positive amount");
    if (ec == std::errc::result_out_of_range) return http::failure(400, std::string(WHOLE_DOLLARS));
    // Example: "7.5" fails the trunc test, "4" is below 5, and "5" or "5e1" pass.
    if (std::isnan(value) || value < 5 || value - std::trunc(value) != 0)
        return http::failure(400, std::string(WHOLE_DOLLARS));
    // The float rounds "5.0000000000000001" to 5; the transfer would send the text.
    if (!names_whole_number(text)) return http::failure(400, std::string(WHOLE_DOLLARS));
    return value;
}

// The address and the key of wallet 0 must both exist for the chosen family. The key bytes are
// copied into a SecretBytes that the caller owns.
std::optional<std::pair<std::string, SecretBytes>> find_main_wallet_info(const state::AppState& st, bool solana) {
    const auto id = wallet::wallet_id(0);
    const auto& addresses = solana ? st.solana_addresses : st.evm_addresses;
    const auto& keys = solana ? st.solana_keys : st.evm_keys;
    auto a = addresses.find(id);
    auto k = keys.find(id);
    if (a == addresses.end() || k == keys.end()) return std::nullopt;
    SecretBytes key;
    key.assign(k->second.begin(), k->second.end());
    return std::make_pair(a->second, std::move(key));
}

asio::awaitable<http::Outcome<PurchaseContext>> prepare_purchase_context(const AppData& app,
                                                                         std::optional<std::string> chain_text) {
    PurchaseContext ctx;
    std::optional<std::pair<std::string, SecretBytes>> main;
    {
        // The first read lock gathers settings and wallet data; a second one below reads the
        // master key and payer identity.
        auto st = co_await app.state->read();
        if (!st->session_active) co_return http::failure(403, "wallet not unlocked");
        const auto& selected = chain::network_or_base(st->settings.network);
        // Only the exact text "solana" selects Solana; no chain, or any other text, uses the
        // family of the selected network.
        ctx.family = chain_text == "solana" ? ChainFamily::Solana : selected.family;
        if (ctx.family == ChainFamily::Solana) {
            // The user's endpoint when Solana is the selected network; the
            // table's otherwise (a custom URL then belongs to an EVM chain).
            ctx.rpc_url = selected.family == ChainFamily::Solana ? std::string(st->settings.effective_rpc_url())
                                                                 : std::string(chain::solana_network().default_rpc_url);
            // Solana transfers carry no EVM chain id, so 0 is stored.
            ctx.chain_id = 0;
        } else {
            ctx.rpc_url = std::string(st->settings.effective_rpc_url());
            ctx.chain_id = selected.chain_id;
        }
        ctx.gas_limit = st->settings.erc20_gas_limit.value_or(DEFAULT_GAS_LIMIT);
        main = find_main_wallet_info(*st, ctx.family == ChainFamily::Solana);
    }
    if (!main) co_return http::failure(400, "no main wallet found");
    ctx.wallet_address = std::move(main->first);
    ctx.private_key = std::move(main->second);
    {
        auto st = co_await app.state->read();
        if (!st->master_key)
            co_return http::failure(403, "not authenticated with backend \u2014 wallet may need unlocking");
        // The payer is taken at this moment and later stored on the pending entry.
        ctx.payer = st->main_identity();
    }
    co_return std::move(ctx);
}

asio::awaitable<http::Outcome<std::string>> fetch_receiving_address(const AppData& app, ChainFamily family) {
    auto res =
        co_await backend::backend_get(app, family == ChainFamily::Solana ? "/api/credits/receiving-address?chain=solana"
                                                                         : "/api/credits/receiving-address");
    // A transport error, a non-2xx status or an unreadable body all give 502, and so does a JSON
    // answer without a string "address" field.
    if (!res || res->status < 200 || res->status > 299 || res->body_error)
        co_return http::failure(502, "could not fetch backend receiving address");
    auto doc = nlohmann::json::parse(res->body, nullptr, false);
    if (doc.is_discarded()) co_return http::failure(502, "invalid response from backend");
    if (!doc.is_object() || !doc.contains("address") || !doc["address"].is_string())
        co_return http::failure(502, "backend did not return a receiving address");
    co_return doc["address"].get<std::string>();
}

asio::awaitable<Reply> purchase(Request& request, const AppData& app) {
    // The body is parsed before the admin check, so a malformed body reports its own error first.
    auto body = http::json_body<PurchaseRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    if (auto ok = validate_purchase_token(body->token); !ok) co_return http::failure(std::move(ok.error()));
    if (auto ok = validate_purchase_amount(body->amount); !ok) co_return http::failure(std::move(ok.error()));
    auto ctx = co_await prepare_purchase_context(app, body->chain);
    if (!ctx) co_return http::failure(std::move(ctx.error()));

    auto p = std::make_shared<Purchase>();
    // AppData is copied into a shared_ptr, so the detached task does not rely on the caller's
    // reference.
    p->app = std::make_shared<const AppData>(app);
    p->ctx = std::move(*ctx);
    p->body = std::move(*body);
    // The request only waits for the outcome; the purchase runs to its end
    // whether or not anyone is still listening.
    auto done = std::make_shared<Watch>(false);
    auto outcome = std::make_shared<std::optional<Reply>>();
    // The task is a separate coroutine with its own frame on the request's executor; the request
    // coroutine only waits on done.
    asio::co_spawn(co_await asio::this_coro::executor, run_detached(std::move(p), done, outcome), asio::detached);
    co_await done->until(true);
    // outcome is filled before done turns true, so dereferencing it here finds a Reply.
    co_return std::move(**outcome);
}

}  // namespace vantelle_server::credits
