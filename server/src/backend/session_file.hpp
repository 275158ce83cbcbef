// The external wallet's session kept across restarts (`external_session` in
// the runtime directory), its restore and forget routes, and the auth status.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::web_auth {

struct StoredExternalSession {
    std::string master_key;
    std::string address;
};
QU_JSON_RECORD(StoredExternalSession, field("master_key", &StoredExternalSession::master_key, defaulted),
               field("address", &StoredExternalSession::address, defaulted))

// Written atomically with mode 0600; never under the shared /tmp fallback.
// Failures are logged only.
void save_external_session(const std::string& master_key, const std::string& address);
// None when missing, unreadable, invalid or with an empty member.
std::optional<StoredExternalSession> load_external_session();
// Removes the file; every error is ignored.
void clear_external_session();

// POST /api/native/webauth/restore, DELETE /api/native/webauth/restore, GET /api/native/auth
boost::asio::awaitable<http::Reply> restore_external_session(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> forget_external_session(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> auth_status(http::Request& request, const AppData& app);

}  // namespace vantelle_server::web_auth
