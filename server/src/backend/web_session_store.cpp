#include "backend/web_session_store.hpp"

#include "backend/secret_file.hpp"
#include "quorral_utils/core/log.hpp"

namespace vantelle_server::proxy {

namespace {

constexpr const char* LOG = "vantelle_server::proxy";

std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

WebSessionStore::WebSessionStore(std::optional<std::string> path) : path_(std::move(path)) {
    if (!path_) return;
    auto text = backend::read_secret_file(*path_);
    if (!text) return;
    auto stored = quorral_utils::json::from_str<StoredSession>(*text);
    if (!stored) return;
    token_ = non_empty(std::move(stored->token));
    address_ = non_empty(std::move(stored->address));
    auth_mode_ = non_empty(std::move(stored->auth_mode));
}

std::optional<std::string> WebSessionStore::token() const {
    std::lock_guard l(token_mutex_);
    return token_;
}

std::optional<std::string> WebSessionStore::address() const {
    std::lock_guard l(address_mutex_);
    return address_;
}

std::optional<std::string> WebSessionStore::auth_mode() const {
    std::lock_guard l(mode_mutex_);
    return auth_mode_;
}

void WebSessionStore::set_token(std::optional<std::string> token) {
    token = non_empty(std::move(token));
    {
        std::lock_guard l(token_mutex_);
        bool cleared = !token;
        token_ = std::move(token);
        if (cleared) {
            std::lock_guard m(mode_mutex_);
            auth_mode_.reset();
        }
    }
    persist();
}

void WebSessionStore::set_address(std::optional<std::string> address) {
    {
        std::lock_guard l(address_mutex_);
        address_ = non_empty(std::move(address));
    }
    persist();
}

void WebSessionStore::set_auth_mode(std::optional<std::string> mode) {
    {
        std::lock_guard l(mode_mutex_);
        auth_mode_ = non_empty(std::move(mode));
    }
    persist();
}

void WebSessionStore::set_session(std::optional<std::string> token, std::optional<std::string> address) {
    {
        std::lock_guard t(token_mutex_);
        std::lock_guard a(address_mutex_);
        token_ = non_empty(std::move(token));
        address_ = non_empty(std::move(address));
    }
    persist();
}

void WebSessionStore::observe_set_cookie(std::string_view value) {
    auto eq = value.find('=');
    std::string_view name = trim(value.substr(0, eq));
    if (name != SESSION_COOKIE) return;
    std::string_view rest = eq == std::string_view::npos ? std::string_view() : value.substr(eq + 1);
    std::string cookie(trim(rest.substr(0, rest.find(';'))));
    bool adopted = !cookie.empty();
    set_token(std::move(cookie));
    if (adopted) set_auth_mode("external");
}

void WebSessionStore::persist() const {
    if (!path_) return;
    std::lock_guard order(persist_mutex_);
    StoredSession snap;
    {
        std::lock_guard t(token_mutex_);
        std::lock_guard a(address_mutex_);
        std::lock_guard m(mode_mutex_);
        snap.token = token_.value_or("");
        snap.address = address_.value_or("");
        snap.auth_mode = auth_mode_.value_or("");
    }
    if (!backend::write_secret_file(*path_, quorral_utils::json::to_string(snap)))
        QU_LOG_WARN(LOG, "web session store: failed to persist session");
}

}  // namespace vantelle_server::proxy
