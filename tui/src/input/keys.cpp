// API keys view keys: the card grid, the label entry, the one-time key display and the revoke confirmation.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "input/views.hpp"
#include "net/http.hpp"
#include "views/cards.hpp"

namespace vantelle::input {

using quorral_utils::tui::KeyCode;
using quorral_utils::tui::notification::Notification;

namespace {

// Handles keys in the API keys view, all state living in app.keys_view. handle_keys_input routes
// each key by what is open, checked in a fixed order: the label entry first, then the revoke
// confirmation, then the one-time display of a new key, and only then the card grid. Generating
// posts the trimmed label and shows the returned key once. Revoking sends a DELETE for the pending
// id, but only if the id is a plain path segment. Both actions reload the list through
// parse_key_list, which drops malformed entries.
bool is_char(const KeyEvent& k, char32_t a, char32_t b) { return k.code == KeyCode::Char && (k.ch == a || k.ch == b); }

// Generating keys needs one of three things: an active session, an external address in the server
// state, or an external address held on the app itself.
bool wallet_unlocked(const app::App& app) {
    return app.state.session_active || app.state.external_address.has_value() || app.external_address.has_value();
}

void close_label_entry(app::KeysViewState& v) {
    v.generate_open = false;
    v.label_input.value.clear();
    v.label_input.cursor = 0;
}

// Strips ASCII whitespace from both ends, and all-whitespace input gives an empty string. For "
// abc \n", b is 2 and e is 4, so substr(2, 3) gives "abc".
std::string trimmed(std::string_view s) {
    const auto* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// A failed GET keeps the old list, but the selection is still clamped to it. With 3 keys and
// selected at 5 it becomes 2, and with no keys it becomes 0.
boost::asio::awaitable<void> refresh_list(app::App& app) {
    auto& v = app.keys_view;
    auto reply = co_await http::api_get(app.admin_token, "/api/keys", 5);
    if (reply) v.keys = parse_key_list(*reply);
    v.selected = v.keys.empty() ? 0 : std::min(v.selected, v.keys.size() - 1);
}

// Every key except Enter edits label_input or closes it. Enter refuses a blank label and leaves
// the entry open when the POST fails.
boost::asio::awaitable<void> label_entry_key(app::App& app, KeyEvent key) {
    auto& v = app.keys_view;
    switch (key.code) {
        case KeyCode::Backspace: v.label_input.delete_char(); break;
        case KeyCode::Left: v.label_input.move_left(); break;
        case KeyCode::Right: v.label_input.move_right(); break;
        case KeyCode::Char: v.label_input.insert_char(key.ch); break;
        case KeyCode::Esc: close_label_entry(v); break;
        case KeyCode::Enter: {
            std::string label = trimmed(v.label_input.value);
            if (label.empty()) {
                app.add_notification(Notification::error("Label cannot be empty"));
                break;
            }
            nlohmann::json body = nlohmann::json::object();
            body["label"] = label;
            auto reply = co_await http::api_post(app.admin_token, "/api/keys/generate", std::move(body), 10);
            if (!reply) {
                app.add_notification(Notification::error("Failed to generate key: " + reply.error()));
                break;
            }
            // The key is read only from an object reply with a string "key". Otherwise new_key is
            // set to an empty string, which still counts as present.
            auto it = reply->is_object() ? reply->find("key") : reply->end();
            // Closing the entry before setting new_key makes the next key go to the one-time
            // display branch of handle_keys_input.
            close_label_entry(v);
            v.new_key = it != reply->end() && it->is_string() ? it->get<std::string>() : std::string();
            app.add_notification(Notification::success("API key generated"));
            co_await refresh_list(app);
            break;
        }
        default: break;
    }
}

// An empty pending id just closes the confirmation. A failed DELETE leaves the confirmation and
// the pending id in place, so Enter can retry.
boost::asio::awaitable<void> revoke_key(app::App& app) {
    auto& v = app.keys_view;
    const std::string id = v.pending_delete.value_or("");
    if (id.empty()) {
        v.delete_confirm_open = false;
        co_return;
    }
    // Ids come from the server; anything but a plain path segment would change the request's path.
    if (!plain_path_segment(id)) {
        app.add_notification(Notification::error("Failed to revoke key: invalid key id"));
        co_return;
    }
    auto done = co_await http::api_delete_ok(app.admin_token, "/api/keys/" + id, 10);
    if (!done) {
        app.add_notification(Notification::error("Failed to revoke key: " + done.error()));
        co_return;
    }
    v.delete_confirm_open = false;
    v.pending_delete.reset();
    app.add_notification(Notification::success("API key revoked"));
    co_await refresh_list(app);
}

// Navigation keys taken by move_in_grid end the handling here. Enter, n and d use the selection
// clamped to the last card.
void grid_key(app::App& app, KeyEvent key) {
    auto& v = app.keys_view;
    const std::size_t n = v.keys.size();
    auto& i = v.selected;
    if (move_in_grid(v.scroll, i, n, 2, 7, key.code)) return;
    switch (key.code) {
        case KeyCode::Enter:
            if (n > 0) app.copy_to_clipboard(v.keys[std::min(i, n - 1)].key_prefix, "key prefix");
            break;
        default:
            if (is_char(key, 'n', 'N')) {
                if (!wallet_unlocked(app)) {
                    app.add_notification(Notification::error("Wallet must be unlocked to generate API keys"));
                    break;
                }
                v.generate_open = true;
                v.label_input = app::TextInputState("Key label...");
                v.label_input.focused = true;
                v.label_input.editing = true;
            } else if (is_char(key, 'd', 'D')) {
                if (n == 0) {
                    app.add_notification(Notification::info("No API keys to delete"));
                    break;
                }
                // The id is captured at the moment of the press, so a later refresh that reorders
                // the list does not change which key gets revoked.
                v.pending_delete = v.keys[std::min(i, n - 1)].id;
                v.delete_confirm_open = true;
            }
            break;
    }
}

}  // namespace

// On top of nonce_is_plain, the ids "." and ".." are refused, because as path segments they would
// point at the keys collection itself or at its parent.
bool plain_path_segment(std::string_view id) { return http::nonce_is_plain(id) && id != "." && id != ".."; }

// An entry is kept only if it has string id, key_prefix and label fields, has both time fields
// present, and has an unsigned integer created_at. last_used_at is stored only when it is unsigned
// and above zero, so 0, null or a fraction all mean never used.
std::vector<app::ApiKeyEntry> parse_key_list(const nlohmann::json& reply) {
    std::vector<app::ApiKeyEntry> out;
    if (!reply.is_object()) return out;
    auto keys = reply.find("keys");
    if (keys == reply.end() || !keys->is_array()) return out;
    for (const auto& e : *keys) {
        if (!e.is_object()) continue;
        auto text = [&](const char* k) -> const nlohmann::json* {
            auto it = e.find(k);
            return it != e.end() && it->is_string() ? &*it : nullptr;
        };
        const auto *id = text("id"), *prefix = text("key_prefix"), *label = text("label");
        auto created = e.find("created_at");
        auto used = e.find("last_used_at");
        if (!id || !prefix || !label || created == e.end() || used == e.end()) continue;
        if (!created->is_number_unsigned()) continue;  // negative integers and fractions are not times
        app::ApiKeyEntry k{id->get<std::string>(), prefix->get<std::string>(), label->get<std::string>(),
                           created->get<std::uint64_t>(), std::nullopt};
        if (used->is_number_unsigned() && used->get<std::uint64_t>() > 0) k.last_used_at = used->get<std::uint64_t>();
        out.push_back(std::move(k));
    }
    return out;
}

boost::asio::awaitable<void> handle_keys_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    auto& v = app.keys_view;
    if (v.generate_open) {
        co_await label_entry_key(app, key);
    } else if (v.delete_confirm_open) {
        // While the confirmation is open, Enter is the only key acted on here.
        if (key.code == KeyCode::Enter) co_await revoke_key(app);
    } else if (v.new_key) {
        // The new key stays on screen until Enter dismisses it; c copies it in the meantime.
        if (key.code == KeyCode::Enter)
            v.new_key.reset();
        else if (is_char(key, 'c', 'C'))
            app.copy_to_clipboard(*v.new_key, "API key");
    } else {
        grid_key(app, key);
    }
}

}  // namespace vantelle::input
