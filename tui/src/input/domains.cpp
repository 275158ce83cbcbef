// Domains view keys: the card grid and the reserve, manage and assign-port pop-ups.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "input/views.hpp"
#include "net/http.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::input {

using quorral_utils::tui::KeyCode;
using quorral_utils::tui::notification::Notification;

namespace {

// The wallet counts as unlocked with a live server session, or with an external address known
// either to the server snapshot or to the app itself.
bool wallet_unlocked(const app::App& app) {
    return app.state.session_active || app.state.external_address.has_value() || app.external_address.has_value();
}

// Strips ASCII whitespace from both ends, so "  shop \n" gives "shop". Empty or all-whitespace
// input yields an empty string, which the reserve form reports as empty.
std::string trimmed(std::string_view s) {
    const auto* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Closing also disarms a pending release confirmation and resets the row, so the next open starts
// at row 0 with nothing armed.
void close_manage(app::DomainsViewState& v) {
    v.manage_open = false;
    v.release_confirm_open = false;
    v.manage_row = 0;
}

// Returns a copy of the selected domain, or nothing when the selection lies past the end of the
// list, for example when the list is empty.
std::optional<app::UiDomainEntry> selected_domain(const app::App& app) {
    const auto& list = app.state.domains;
    if (app.domains_view.selected >= list.size()) return std::nullopt;
    return list[app.domains_view.selected];
}

// POST to /api/domains/{id}/{what}; ids that are not a plain path segment are refused unsent.
boost::asio::awaitable<bool> domain_call(app::App& app, const std::string& id, std::string_view what,
                                         std::optional<nlohmann::json> body) {
    // Returns false without sending a request, so the caller shows the same failure notice as for
    // a failed request.
    if (!plain_path_segment(id)) co_return false;
    std::string path = "/api/domains/" + id + "/" + std::string(what);
    // One co_await per statement: a conditional around two of them miscompiles with GCC 12.
    if (body) {
        auto r = co_await http::api_post_ok(app.admin_token, path, std::move(*body), 10);
        co_return r.has_value();
    }
    // Without a body, the POST goes out empty.
    auto r = co_await http::api_post_empty_ok(app.admin_token, path, 10);
    co_return r.has_value();
}

boost::asio::awaitable<void> handle_domains_reserve_modal(app::App& app, KeyEvent key) {
    auto& v = app.domains_view;
    switch (key.code) {
        case KeyCode::Char:
            v.reserve_input.insert_char(key.ch);
            // Editing clears the previous error, so an old message does not stay beside new text.
            v.reserve_error.reset();
            break;
        case KeyCode::Backspace:
            v.reserve_input.delete_char();
            v.reserve_error.reset();
            break;
        case KeyCode::Left: v.reserve_input.move_left(); break;
        case KeyCode::Right: v.reserve_input.move_right(); break;
        case KeyCode::Esc: v.reset_reserve(); break;
        case KeyCode::Enter: {
            // Submits the trimmed name. The request is awaited here, so the form stays as it is
            // until the reply arrives.
            std::string name = trimmed(v.reserve_input.value);
            if (name.empty()) {
                v.reserve_error = "Subdomain cannot be empty";
                break;
            }
            nlohmann::json body = nlohmann::json::object();
            body["subdomain"] = name;
            auto r = co_await http::api_post_ok(app.admin_token, "/api/domains/reserve", std::move(body), 10);
            // On failure the server's error text is shown in the form and the typed name is kept
            // for correction.
            if (!r) {
                v.reserve_error = r.error();
                break;
            }
            // On success the form is reset, then a notice gives the full name under the platform
            // domain.
            v.reset_reserve();
            app.add_notification(
                Notification::info("Reserved " + name + "." + std::string(views::domains::kPlatformDomain)));
            break;
        }
        default: break;
    }
}

boost::asio::awaitable<void> handle_domains_manage_modal(app::App& app, KeyEvent key) {
    auto& v = app.domains_view;
    switch (key.code) {
        case KeyCode::Up:
            // Moving between rows disarms a pending release, so a release needs two Enters on row
            // 3 with no movement between them.
            v.release_confirm_open = false;
            if (v.manage_row > 0) --v.manage_row;
            break;
        case KeyCode::Down:
            v.release_confirm_open = false;
            // There are four rows: 0 assigns a port, 1 connects, 2 disconnects and 3 releases.
            v.manage_row = std::min<std::size_t>(v.manage_row + 1, 3);
            break;
        case KeyCode::Esc:
            // The first Esc backs out of an armed release confirmation; only then does Esc close
            // the pop-up.
            if (v.release_confirm_open)
                v.release_confirm_open = false;
            else
                close_manage(v);
            break;
        case KeyCode::Enter: {
            auto d = selected_domain(app);
            // The selection no longer names a domain, so the pop-up closes instead of acting.
            if (!d) {
                close_manage(v);
                break;
            }
            switch (v.manage_row) {
                case 0:
                    v.assign_open = true;
                    // Opens the port picker at the domain's current port: a port above 10000 maps
                    // to index port minus 10000, so 10042 gives 42. No port, or a port of 10000 or
                    // below, starts at 0.
                    v.port_index = d->local_port && *d->local_port > 10000 ? *d->local_port - 10000u : 0;
                    break;
                case 1:
                    // Connecting needs an assigned port and an idle tunnel. Each refused case only
                    // notifies and leaves the pop-up open.
                    if (!d->local_port) {
                        app.add_notification(Notification::error("Assign a port first"));
                    } else if (d->tunnel_active) {
                        app.add_notification(Notification::info("Tunnel already connected"));
                    } else if (co_await domain_call(app, d->id, "connect", std::nullopt)) {
                        app.add_notification(Notification::info("Connecting tunnel for " + d->full_domain));
                        close_manage(v);
                    } else {
                        app.add_notification(Notification::error("Failed to connect tunnel"));
                    }
                    break;
                case 2:
                    // Disconnecting needs an active tunnel. The pop-up closes only on a successful
                    // call.
                    if (!d->tunnel_active) {
                        app.add_notification(Notification::info("Tunnel not connected"));
                    } else if (co_await domain_call(app, d->id, "disconnect", std::nullopt)) {
                        app.add_notification(Notification::info("Disconnected tunnel for " + d->full_domain));
                        close_manage(v);
                    } else {
                        app.add_notification(Notification::error("Failed to disconnect tunnel"));
                    }
                    break;
                case 3: {
                    // The first Enter on row 3 only arms the confirmation; the release request
                    // goes out on the second Enter.
                    if (!v.release_confirm_open) {
                        v.release_confirm_open = true;
                        break;
                    }
                    v.release_confirm_open = false;
                    nlohmann::json body = nlohmann::json::object();
                    body["domain_id"] = d->id;
                    // Release sends the domain id in the body to a fixed path instead of building
                    // the path through domain_call.
                    auto r = co_await http::api_post_ok(app.admin_token, "/api/domains/release", std::move(body), 10);
                    if (r) {
                        app.add_notification(Notification::info("Unreserved " + d->full_domain));
                        close_manage(v);
                    } else {
                        app.add_notification(Notification::error("Failed to release domain"));
                    }
                    break;
                }
                default: break;
            }
            break;
        }
        default: break;
    }
}

boost::asio::awaitable<void> handle_domains_assign_modal(app::App& app, KeyEvent key) {
    auto& v = app.domains_view;
    switch (key.code) {
        case KeyCode::Left:
            if (v.port_index > 0) --v.port_index;
            break;
        // The index stays within 0 to 99, which maps to local ports 10000 to 10099.
        case KeyCode::Right: v.port_index = std::min<std::size_t>(v.port_index + 1, 99); break;
        case KeyCode::Esc:
            v.assign_open = false;
            v.port_index = 0;
            break;
        case KeyCode::Enter: {
            auto d = selected_domain(app);
            if (!d) break;
            // For example, index 42 becomes port 10042.
            const auto port = static_cast<std::uint16_t>(10000 + v.port_index);
            nlohmann::json body = nlohmann::json::object();
            body["port"] = port;
            // Success closes both the port picker and the manage pop-up. Failure closes only the
            // picker and leaves manage open for another try.
            if (co_await domain_call(app, d->id, "assign", std::move(body))) {
                v.assign_open = false;
                v.port_index = 0;
                close_manage(v);
                app.add_notification(
                    Notification::info("Assigned port " + std::to_string(port) + " to " + d->full_domain));
            } else {
                app.add_notification(Notification::error("Failed to assign port"));
                v.assign_open = false;
                v.port_index = 0;
            }
            break;
        }
        default: break;
    }
}

// Arrow keys go to the three-column grid first, with rows 9 apart. Only keys the grid does not
// take reach the Enter and 'n' handling below.
void grid_key(app::App& app, KeyEvent key) {
    auto& v = app.domains_view;
    const std::size_t n = app.state.domains.size();
    auto& i = v.selected;
    if (move_in_grid(v.scroll, i, n, 3, 9, key.code)) return;
    switch (key.code) {
        case KeyCode::Enter:
            // Enter opens the manage pop-up only when there is a domain. It starts on row 0 with
            // no release armed.
            if (n > 0) {
                v.manage_open = true;
                v.release_confirm_open = false;
                v.manage_row = 0;
            }
            break;
        case KeyCode::Char:
            if (key.ch != 'n' && key.ch != 'N') break;
            // Reserving needs an unlocked wallet; without one a notice appears and the form stays
            // closed.
            if (!wallet_unlocked(app)) {
                app.add_notification(Notification::error("Wallet must be unlocked to reserve domains"));
                break;
            }
            v.reserve_open = true;
            // The input opens focused and in editing mode. That lets letters reach the form
            // instead of being taken as global or vim keys.
            v.reserve_input.focused = true;
            v.reserve_input.editing = true;
            v.reserve_error.reset();
            break;
        default: break;
    }
}

}  // namespace

// Exactly one layer takes each key, innermost first. The port picker is opened from the manage
// pop-up and lies over it, so it is checked first; the reserve form and then the grid come after.
boost::asio::awaitable<void> handle_domains_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    auto& v = app.domains_view;
    if (v.assign_open)
        co_await handle_domains_assign_modal(app, key);
    else if (v.manage_open)
        co_await handle_domains_manage_modal(app, key);
    else if (v.reserve_open)
        co_await handle_domains_reserve_modal(app, key);
    else
        grid_key(app, key);
}

}  // namespace vantelle::input
