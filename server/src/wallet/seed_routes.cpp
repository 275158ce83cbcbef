// Creating, importing, unlocking, locking and exporting the seed wallet.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_data.hpp"
#include "system/auth.hpp"
#include "backend/backend.hpp"
#include "http/body.hpp"
#include "async/notify.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"
#include "wallet/manifest.hpp"
#include "wallet/requests.hpp"
#include "wallet/routes.hpp"
#include "wallet/session.hpp"
#include "wallet/shared.hpp"
#include "backend/session_file.hpp"
#include "backend/web_auth.hpp"

namespace vantelle_server::wallet {

namespace asio = boost::asio;
namespace crypto = quorral_utils::crypto;
namespace fs = quorral_utils::fs;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::KrelError;

namespace {

// Bound on the inline backend login after a session opens; once it passes, the route carries on
// and the attempt is only logged as timed out.
constexpr auto INLINE_AUTH_LIMIT = std::chrono::seconds(5);

// "20261213T150102Z": UTC, sortable, no characters a shell would mind.
std::string utc_stamp() {
    // gmtime_r fills this local tm rather than a shared static buffer, and the result is UTC
    // whatever the process time zone is.
    std::time_t t = static_cast<std::time_t>(quorral_utils::time::now_seconds());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // The stamp is 16 characters plus the terminator, well inside 32 bytes.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Keeps a file that is about to be replaced: a hard link "{path}.{stamp}.bak"
// (then "-1", "-2", ... when taken) beside it, mode 0600; a copy where links are
// not possible. Nothing when the file is absent. Never overwrites a backup.
Result<std::optional<std::string>> back_up(const std::string& path) {
    if (!fs::file_exists(path)) return std::optional<std::string>();
    std::string base = path + "." + utc_stamp();
    // Up to 1000 names per stamp: n = 0 gives "{path}.{stamp}.bak" and n = 2 gives
    // "{path}.{stamp}-2.bak"; past that the call fails with an error.
    for (int n = 0; n < 1000; ++n) {
        std::string target = base + (n ? "-" + std::to_string(n) : "") + ".bak";
        // link refuses an existing name with EEXIST instead of replacing it, which is what keeps
        // older backups; since a hard link shares the inode, the 0600 mode also applies to the
        // file at path until it is replaced.
        if (::link(path.c_str(), target.c_str()) == 0) {
            if (::chmod(target.c_str(), 0600) != 0) return fail(fs::io_error(errno));
            return std::optional<std::string>(target);
        }
        if (errno == EEXIST) continue;
        // Only cross-device, not-permitted and too-many-links failures fall back to copying; any
        // other errno is reported as an I/O error.
        if (errno != EXDEV && errno != EPERM && errno != EMLINK) return fail(fs::io_error(errno));
        // The copy is not created exclusively, so a taken name is checked first and skipped rather
        // than overwritten.
        if (fs::file_exists(target)) continue;
        auto text = fs::read_file_to_string(path);
        if (!text) return fail(std::move(text.error()));
        auto w = fs::write_string_to_file(target, *text, fs::FileMode::Secret);
        if (!w) return fail(std::move(w.error()));
        return std::optional<std::string>(target);
    }
    return fail(err("no free backup name for " + path));
}

// The seed file and manifest that a new seed replaces stay on disk beside it.
Status back_up_wallet_files() {
    // Seed first, then manifest; a failure on either returns before write_new_seed saves anything.
    for (auto path : {seed_path(), manifest_path()}) {
        if (!path) return fail(std::move(path.error()));
        auto kept = back_up(*path);
        if (!kept) return fail(extend_err(std::move(kept.error()), "could not back up " + *path));
        // kept is an empty optional when the file did not exist, so a first-time creation logs
        // nothing.
        if (*kept) QU_LOG_INFO(LOG, "Kept the replaced {} as {}", *path, **kept);
    }
    return {};
}

// What a new or imported phrase gives: the encrypted file content and the main wallet.
struct NewSeed {
    // Everything the new session needs plus the on-disk record; install_main moves the keys and
    // the seed out of it.
    crypto::EncryptedSeed record;
    crypto::SecretBytes seed;
    crypto::EvmKey evm;
    crypto::SolanaKey solana;
};

// Steps shared by creation and import, in their order; the reply on failure.
asio::awaitable<http::Outcome<NewSeed>> write_new_seed(const AppData& app, std::string_view phrase,
                                                       std::string_view passphrase) {
    NewSeed out;
    // Owned copies for the pool lambda, which captures by reference; both are wiped as soon as
    // encryption returns, whether or not it succeeded.
    std::string p(phrase), pw(passphrase);
    // Encryption stretches the passphrase, so it runs on the blocking pool and not on the
    // request's executor.
    auto enc = co_await run_blocking(*app.blocking_pool, [&] { return crypto::EncryptedSeed::encrypt(p, pw); });
    crypto::wipe(p.data(), p.size());
    crypto::wipe(pw.data(), pw.size());
    if (!enc) co_return http::failure(500, "failed to encrypt seed: ", enc.error());
    auto path = seed_path();
    if (!path) co_return http::failure(500, "failed to save seed: ", path.error());
    // Backups come before the save, so the old seed and manifest are already linked or copied
    // aside when seed.json is overwritten; if backing up fails, nothing is written.
    if (auto kept = back_up_wallet_files(); !kept) co_return http::failure(500, "failed to save seed: ", kept.error());
    if (auto saved = enc->save(*path); !saved) co_return http::failure(500, "failed to save seed: ", saved.error());
    // Derived from the caller's phrase view, not from the wiped copy p.
    auto seed = crypto::mnemonic_to_seed(phrase);
    if (!seed) co_return http::failure(500, "failed to derive seed: ", seed.error());
    // Index 0 is the main wallet, matching wallet_id(0) and main_only_manifest.
    auto evm = crypto::derive_evm_key_at_index(crypto::view(*seed), 0);
    if (!evm) co_return http::failure(500, "failed to derive main wallet: ", evm.error());
    auto sol = crypto::derive_solana_key_at_index(crypto::view(*seed), 0);
    // The manifest is reset to the main wallet alone only after the seed file is saved, so earlier
    // agent entries remain only in the backup.
    if (auto m = save_manifest(main_only_manifest()); !m)
        co_return http::failure(500, "failed to save wallet manifest: ", m.error());
    // Results move into out only at the end, so any failure above returns with nothing to install
    // in the session.
    out.record = std::move(*enc);
    out.seed = std::move(*seed);
    out.evm = std::move(*evm);
    out.solana = std::move(sol);
    co_return out;
}

// Puts the main wallet of a new seed into the session maps (state write-locked).
void install_main(state::AppState& st, NewSeed& s) {
    // A master key survives only when the new main address is the same identity as the current
    // one, e.g. re-importing the phrase that is already open.
    if (!state::same_identity(st.main_identity(), s.evm.address)) st.master_key.reset();
    auto id = wallet_id(0);
    // insert_or_assign replaces any wallet-0 entry; other ids are not removed here, which is why
    // both callers close or drop the old session first.
    st.evm_keys.insert_or_assign(id, std::move(s.evm.private_key));
    st.evm_addresses.insert_or_assign(id, s.evm.address);
    st.solana_keys.insert_or_assign(id, std::move(s.solana.secret_key));
    st.solana_addresses.insert_or_assign(id, s.solana.address);
    st.seed = std::move(s.seed);
    // Set last, after every key and the seed are in place under the same write lock.
    st.session_active = true;
}

void wipe_text(std::string& s) { crypto::wipe(s.data(), s.size()); }

// Awaited in order, the inline backend login bounded by INLINE_AUTH_LIMIT and then
// mint_and_store_for_main; callers release the seed gate before this.
asio::awaitable<void> after_opening(const AppData& app) {
    co_await inline_backend_auth(app);
    co_await web_auth::mint_and_store_for_main(app);
}

}  // namespace

asio::awaitable<void> unlock_from_action(const AppData& app, quorral_utils::secret::SecretString passphrase) {
    constexpr const char* target = "vantelle_server::state";
    QU_LOG_INFO(target, "Unlock wallet session requested");
    // Checked before taking the gate, so a missing seed never waits behind another seed operation.
    if (!seed_exists()) {
        QU_LOG_ERROR(target, "Unlock failed: no seed phrase found -- create or import a wallet first");
        co_return;
    }
    // The gate's write side serializes this with init, import and the unlock route until gate is
    // destroyed at the end of the coroutine.
    auto gate = co_await app.seed_gate->write();
    auto opened = co_await run_blocking(*app.blocking_pool, [&] { return unlock_seed(passphrase.view()); });
    // The passphrase is cleared once decryption is done, before any state lock is taken.
    passphrase = {};
    if (!opened) {
        QU_LOG_ERROR(target, "Unlock failed: {}", opened.error().display());
        (co_await app.state->write())->drop_wallet_session();
        co_return;
    }
    // Both values are read before the move below empties opened.
    bool main_opened = opened->evm_addresses.contains(wallet_id(0));
    std::size_t count = opened->evm_keys.size();
    {
        auto st = co_await app.state->write();
        st->open_wallet_session(std::move(*opened));
        // The local wallet is now the identity: backend calls must not keep
        // running under an external sign-in's account.
        if (main_opened) {
            st->master_key.reset();
            st->external_address.reset();
        }
    }
    QU_LOG_INFO(target, "Wallet session unlocked ({} wallets)", count);
}

asio::awaitable<void> lock_wallet_state(state::SharedState& shared) {
    auto st = co_await shared.write();
    // Returns early only when neither a seed session nor an external address is open, so a second
    // lock call does nothing.
    if (!st->session_active && !st->external_address) co_return;
    st->close_wallet_session();
    // Cleared under the same write lock, so no reader sees a closed session with the old list.
    st->wallets.clear();
    QU_LOG_INFO(LOG, "Wallet session locked");
}

asio::awaitable<void> inline_backend_auth(const AppData& app) {
    using namespace asio::experimental::awaitable_operators;
    // Armed before the race; operator|| resumes with the first side to finish and cancels the
    // other.
    asio::steady_timer limit(co_await asio::this_coro::executor, INLINE_AUTH_LIMIT);
    auto outcome =
        co_await (backend::authenticate(app, backend::backend_url()) || limit.async_wait(asio::use_awaitable));
    // Index 1 means the timer won; index 0 holds the authenticate result, which is logged only
    // when it is an error.
    if (outcome.index() == 1) {
        QU_LOG_WARN(LOG, "Inline backend auth timed out after {}s; background connector will retry",
                    INLINE_AUTH_LIMIT.count());
    } else if (auto& done = std::get<0>(outcome); !done) {
        QU_LOG_WARN(LOG, "Inline backend auth failed: {}", done.error().display());
    }
}

asio::awaitable<Reply> init_seed(Request& request, const AppData& app) {
    auto body = http::json_body<InitSeedRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    // The gate is taken before the seed check, so two concurrent inits cannot both see no seed
    // file.
    auto gate = co_await app.seed_gate->write();
    if (seed_exists() && !body->force) {
        wipe_text(body->passphrase);
        co_return http::failure(409, "a seed phrase already exists");
    }
    if (body->force) {
        // With force, an open session and external sign-in are closed; the extra clear covers
        // lock_wallet_state returning early when nothing was open, which would leave the old list.
        co_await lock_wallet_state(*app.state);
        (co_await app.state->write())->wallets.clear();
    }
    auto phrase = crypto::generate_mnemonic();
    if (!phrase) {
        wipe_text(body->passphrase);
        co_return http::failure(500, "failed to generate seed phrase: ", phrase.error());
    }
    // Backups, the seed save and the manifest reset all happen inside; on an error the shared
    // state is left as it was.
    auto fresh = co_await write_new_seed(app, phrase->view(), body->passphrase);
    wipe_text(body->passphrase);
    if (!fresh) co_return http::failure(std::move(fresh.error()));
    auto token = auth::generate_admin_token();
    std::string address = fresh->evm.address;
    {
        auto st = co_await app.state->write();
        // Earlier admin tokens stay valid and the new one is added; import_seed clears them
        // instead.
        install_main(*st, *fresh);
        st->admin_tokens.insert(token);
    }
    // Released before the backend login, so its wait of up to 5 seconds does not hold other seed
    // operations.
    gate.unlock();
    QU_LOG_INFO(LOG, "Seed phrase initialized, main wallet: {}", address);
    co_await after_opening(app);
    // Wakes the background connector after the inline attempt, whether that attempt succeeded,
    // failed or timed out.
    app.connector_nudge->notify_one();
    nlohmann::json reply = {
        {"address", address}, {"admin_token", token}, {"mnemonic", std::string(phrase->view())}, {"status", "ok"}};
    co_return Response::json(200, reply);
}

asio::awaitable<Reply> import_seed(Request& request, const AppData& app) {
    auto body = http::json_body<ImportSeedRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    // The phrase moves into a wiping string and the body's copy is wiped before validation, so a
    // rejected phrase leaves no plain copy in the body.
    crypto::SecretString phrase(body->mnemonic);
    wipe_text(body->mnemonic);
    // Checked before the gate and before any file is touched; an invalid phrase gives 400 with the
    // validator's message.
    if (auto valid = crypto::validate_mnemonic(phrase.view()); !valid) {
        wipe_text(body->passphrase);
        co_return http::failure(400, valid.error().display());
    }
    auto gate = co_await app.seed_gate->write();
    auto fresh = co_await write_new_seed(app, phrase.view(), body->passphrase);
    wipe_text(body->passphrase);
    if (!fresh) co_return http::failure(std::move(fresh.error()));
    auto token = auth::generate_admin_token();
    std::string address = fresh->evm.address;
    {
        auto st = co_await app.state->write();
        // Read while the previous session is still in place, before it is dropped.
        bool was_same = state::same_identity(st->main_identity(), address);
        st->drop_wallet_session();
        if (!was_same) st->master_key.reset();
        install_main(*st, *fresh);
        // All earlier admin tokens are revoked, so only the caller of this import holds one.
        st->admin_tokens.clear();
        st->admin_tokens.insert(token);
    }
    gate.unlock();
    QU_LOG_INFO(LOG, "Seed phrase imported, main wallet: {}", address);
    co_await after_opening(app);
    app.connector_nudge->notify_one();
    co_return Response::json(200, nlohmann::json{{"address", address}, {"admin_token", token}, {"status", "ok"}});
}

asio::awaitable<Reply> unlock(Request& request, const AppData& app) {
    auto body = http::json_body<UnlockRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    crypto::SecretString passphrase(body->passphrase);
    wipe_text(body->passphrase);
    // Without a seed there is nothing to unlock, and no token to hand out.
    if (!seed_exists()) co_return http::failure(400, "no seed phrase found -- create or import a wallet first");

    auto gate = co_await app.seed_gate->write();
    auto opened = co_await run_blocking(*app.blocking_pool, [&] { return unlock_seed(passphrase.view()); });
    // A failed unlock drops the session and revokes every admin token, so a wrong passphrase also
    // signs out other clients.
    if (!opened) {
        {
            auto st = co_await app.state->write();
            st->drop_wallet_session();
            st->admin_tokens.clear();
        }
        co_return http::failure(400, opened.error().display());
    }
    // Stays JSON null when the manifest has no wallet-0 entry.
    nlohmann::json address = nullptr;
    if (auto a = opened->evm_addresses.find(wallet_id(0)); a != opened->evm_addresses.end()) address = a->second;
    std::size_t count = opened->evm_keys.size();
    auto token = auth::generate_admin_token();
    {
        auto st = co_await app.state->write();
        st->open_wallet_session(std::move(*opened));
        // Cleared on every successful unlock here, while unlock_from_action clears it only when
        // wallet-0 was opened.
        st->external_address.reset();
        st->admin_tokens.insert(token);
        QU_LOG_INFO(LOG, "Wallet session unlocked ({} wallets, {} active admin tokens)", count,
                    st->admin_tokens.size());
    }
    gate.unlock();
    co_await after_opening(app);
    app.connector_nudge->notify_one();
    co_return Response::json(
        200,
        nlohmann::json{{"address", address}, {"admin_token", token}, {"status", "ok"}, {"wallets_unlocked", count}});
}

asio::awaitable<Reply> lock(Request& request, const AppData& app) {
    // Needs an admin token; when a session or external address is open, locking revokes every
    // admin token, the caller's included.
    if (auto ok = co_await auth::require_admin(request, app); !ok) co_return http::failure(std::move(ok.error()));
    co_await lock_wallet_state(*app.state);
    co_return Response::json(200, nlohmann::json{{"status", "ok"}});
}

asio::awaitable<Reply> export_seed(Request& request, const AppData& app) {
    auto body = http::json_body<ExportSeedRequest>(request);
    if (!body) co_return http::failure(std::move(body.error()));
    crypto::SecretString passphrase(body->passphrase);
    wipe_text(body->passphrase);
    {
        // A read lock is enough for checking the token set and the session flag, and it is
        // released before any file is read.
        auto st = co_await app.state->read();
        if (auto ok = auth::require_auth(request, st->admin_tokens); !ok)
            co_return http::failure(std::move(ok.error()));
        // An open session is required even though the phrase comes from seed.json with the given
        // passphrase, not from the session.
        if (!st->session_active) co_return http::failure(403, "wallet session is not active -- unlock first");
    }
    if (!seed_exists()) co_return http::failure(404, "no seed phrase found");
    auto path = seed_path();
    if (!path) co_return http::failure(500, "failed to load seed: ", path.error());
    auto record = crypto::EncryptedSeed::load(*path);
    if (!record) co_return http::failure(500, "failed to load seed: ", record.error());
    auto phrase = co_await run_blocking(*app.blocking_pool, [&] { return record->decrypt(passphrase.view()); });
    // Any decryption error is reported as a wrong passphrase with 400.
    if (!phrase) co_return http::failure(400, "wrong passphrase");
    co_return Response::json(200, nlohmann::json{{"mnemonic", std::string(phrase->view())}});
}

}  // namespace vantelle_server::wallet
