/*
 * Keeps an external wallet session (master key and address) in a file under the private runtime
 * directory and brings it back into the shared state. restore_external_session loads the file,
 * checks the key against the backend, and only then installs it along with a new admin token;
 * forget_external_session removes the file. auth_status reports whether a session is active,
 * looking at the web-session store first and the local wallet state second.
 */
#include "backend/session_file.hpp"

#include <unistd.h>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "backend/secret_file.hpp"
#include "backend/web_auth.hpp"
#include "backend/web_session_store.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/runtime.hpp"
#include "state/shared.hpp"
#include "system/auth.hpp"
#include "wallet/manifest.hpp"

namespace vantelle_server::web_auth {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
using http::Response;

namespace {

constexpr const char* LOG = "vantelle_server::web_auth";

std::optional<std::string> session_path() {
    // None when only the shared /tmp fallback is available, so no session file is named there.
    auto dir = backend::private_runtime_dir();
    if (!dir) return std::nullopt;
    return *dir + "/external_session";
}

}  // namespace

void save_external_session(const std::string& master_key, const std::string& address) {
    auto path = session_path();
    if (!path) {
        QU_LOG_WARN(LOG, "failed to persist TUI external session: no private runtime directory");
        return;
    }
    auto text = quorral_utils::json::to_string(StoredExternalSession{master_key, address});
    // Failures are only logged; the caller gets no result.
    if (!backend::write_secret_file(*path, text)) QU_LOG_WARN(LOG, "failed to persist TUI external session");
}

std::optional<StoredExternalSession> load_external_session() {
    auto path = session_path();
    if (!path) return std::nullopt;
    auto text = backend::read_secret_file(*path);
    if (!text) return std::nullopt;
    auto stored = quorral_utils::json::from_str<StoredExternalSession>(*text);
    // A missing or unreadable file, bad JSON, or an empty key or address all count as no stored
    // session.
    if (!stored || stored->master_key.empty() || stored->address.empty()) return std::nullopt;
    // The key becomes a request header: anything but visible text is no session.
    if (!is_header_text(stored->master_key)) return std::nullopt;
    return std::move(*stored);
}

void clear_external_session() {
    // The unlink result is ignored; when no file is present, clearing simply does nothing.
    if (auto path = session_path()) ::unlink(path->c_str());
}

asio::awaitable<http::Reply> restore_external_session(http::Request&, const AppData& app) {
    // An active local wallet session takes precedence, and restoring over it is refused with 409.
    if ((co_await app.state->read())->session_active)
        co_return http::failure(409, "a local wallet session is already active");
    auto stored = load_external_session();
    if (!stored) co_return http::failure(404, "no persisted external session");

    // The stored key is checked before it is installed, so a refused or
    // unreachable check leaves whatever session is in memory as it was.
    qhttp::Request check;
    check.url = backend::join_url(backend::backend_url(), "/api/credits/balance");
    check.timeout = backend::REQUEST_TIMEOUT;
    check.headers.push_back({"Authorization", "Bearer " + stored->master_key});
    auto res = co_await qhttp::request(app.http_client, std::move(check));
    // Only 401 or 403 deletes the stored file. An unreachable backend or any other status outside
    // 2xx gives 502 and keeps the file for a later try.
    if (res && (res->status == 401 || res->status == 403)) {
        clear_external_session();
        co_return http::failure(401, "the external wallet session has expired");
    }
    if (!res || res->status < 200 || res->status > 299)
        co_return http::failure(502, "could not reach the backend to restore the session");

    // The new admin token joins the accepted set and is returned once in the reply.
    auto token = auth::generate_admin_token();
    {
        auto st = co_await app.state->write();
        // A local session opened meanwhile must not linger with its keys.
        st->drop_wallet_session();
        st->session_passphrase.reset();
        st->master_key = stored->master_key;
        st->external_address = stored->address;
        st->admin_tokens.insert(token);
    }
    QU_LOG_INFO(LOG, "restored external wallet session as {}", stored->address);
    co_return Response::json(200, nlohmann::json{{"address", stored->address}, {"admin_token", token}});
}

asio::awaitable<http::Reply> forget_external_session(http::Request&, const AppData&) {
    clear_external_session();
    co_return Response::json(200, nlohmann::json{{"status", "ok"}});
}

asio::awaitable<http::Reply> auth_status(http::Request&, const AppData& app) {
    bool wallet_exists = wallet::seed_exists();
    const auto& store = *app.web_sessions;
    auto store_address = [&]() -> nlohmann::json {
        if (auto a = store.address()) return *a;
        return nullptr;
    };
    auto reply = [&](bool active, nlohmann::json address, bool exists) {
        return Response::json(
            200,
            nlohmann::json{{"session_active", active}, {"address", std::move(address)}, {"wallet_exists", exists}});
    };
    // External mode with a token wins over any local wallet and reports the store's address.
    if (store.auth_mode() == "external" && store.token()) co_return reply(true, store_address(), wallet_exists);
    // Without a local wallet, the session counts as active exactly when the store holds a token.
    if (!wallet_exists) co_return reply(store.token().has_value(), store_address(), false);
    // With a wallet but no active local session, no address is reported.
    if (!(co_await app.state->read())->session_active) co_return reply(false, nullptr, true);
    auto st = co_await app.state->read();
    // The address is that of wallet_id(0), or null when the state has none recorded for it.
    auto a = st->evm_addresses.find(wallet::wallet_id(0));
    co_return reply(true, a == st->evm_addresses.end() ? nlohmann::json(nullptr) : nlohmann::json(a->second), true);
}

}  // namespace vantelle_server::web_auth
