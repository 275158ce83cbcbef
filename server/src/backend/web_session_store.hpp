// The node's one backend web session (the `vtl_web` cookie), shared by the
// web-auth routes, the forwarder, the mining client and the box code, and
// mirrored into a file when the start-up configuration names one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::proxy {

inline constexpr std::string_view SESSION_COOKIE = "vtl_web";

// The file content; absent values are written as "".
struct StoredSession {
    std::string token;
    std::string address;
    std::string auth_mode;
};
QU_JSON_RECORD(StoredSession, field("token", &StoredSession::token, defaulted),
               field("address", &StoredSession::address, defaulted),
               field("auth_mode", &StoredSession::auth_mode, defaulted))

// Values are never empty: every setter turns "" into absent. Each value has
// its own lock, taken in the order token, address, auth mode.
class WebSessionStore {
public:
    // Loads the file when a path is given; a missing or invalid file gives an
    // empty store. Never writes.
    explicit WebSessionStore(std::optional<std::string> path = std::nullopt);

    std::optional<std::string> token() const;
    std::optional<std::string> address() const;
    std::optional<std::string> auth_mode() const;
    const std::optional<std::string>& path() const { return path_; }

    // Clearing the token clears the auth mode too.
    void set_token(std::optional<std::string> token);
    void set_address(std::optional<std::string> address);
    void set_auth_mode(std::optional<std::string> mode);
    void set_session(std::optional<std::string> token, std::optional<std::string> address);
    // One Set-Cookie value of a backend reply: a `vtl_web` value becomes the
    // token (auth mode "external"); an empty one clears it; others are ignored.
    void observe_set_cookie(std::string_view set_cookie_value);

    // Writes the file (atomically, mode 0600); failures are logged.
    void persist() const;

private:
    std::optional<std::string> path_;
    mutable std::mutex token_mutex_, address_mutex_, mode_mutex_;
    // Keeps concurrent writes in order, so the file ends with the latest snapshot.
    mutable std::mutex persist_mutex_;
    std::optional<std::string> token_, address_, auth_mode_;
};

}  // namespace vantelle_server::proxy
