#include "input/input.hpp"

#include "net/http.hpp"

namespace vantelle {

namespace asio = boost::asio;
using quorral_utils::tui::KeyCode;
using quorral_utils::tui::KeyEvent;
using quorral_utils::tui::KeyModifiers;

namespace input {
namespace {

bool is_quit(const KeyEvent& k, app::App& app) {
    if (k.is_char('Q')) {
        app.stop_server_on_quit = true;
        return true;
    }
    return k.is_char('q') || (k.code == KeyCode::Char && k.ch == 'c' && has(k.modifiers, KeyModifiers::Control));
}

// The unlock prompt: the passphrase is typed, Enter unlocks.
asio::awaitable<bool> gate_key(app::App& app, const KeyEvent& k) {
    auto& field = app.passphrase_input;
    if (field.value.empty() && is_quit(k, app)) co_return true;
    if (k.code == KeyCode::Char && !has(k.modifiers, KeyModifiers::Control)) {
        field.insert_char(k.ch);
    } else if (k.code == KeyCode::Backspace) {
        field.delete_char();
    } else if (k.code == KeyCode::Esc) {
        field.clear();
        app.gate_error.reset();
    } else if (k.code == KeyCode::Enter && !field.value.empty()) {
        std::string passphrase(field.value.view());
        auto token = co_await http::try_unlock(std::move(passphrase));
        if (token) {
            app.admin_token = std::move(*token);
            app.passphrase_gate = false;
            app.gate_error.reset();
            field.clear();
        } else {
            app.gate_error = token.error();
            field.clear();
        }
    }
    co_return false;
}

}  // namespace

asio::awaitable<bool> handle_input(app::App& app, KeyEvent key, ResultSender results, ActionSender actions) {
    (void)actions;
    if (app.external_login_open) {
        if (key.code == KeyCode::Esc) {
            app.login_generation->fetch_add(1);
            app.external_login_open = false;
            co_return false;
        }
        co_return is_quit(key, app);
    }
    if (app.passphrase_gate && app.onboarding) {
        if (key.is_char('l')) {
            input::start_external_login(app, co_await asio::this_coro::executor, results);
            co_return false;
        }
        co_return is_quit(key, app);
    }
    if (app.passphrase_gate) co_return co_await gate_key(app, key);

    if (is_quit(key, app)) co_return true;
    // The server lost its session (a restart): back to the unlock prompt.
    if (key.is_char('u') && !app.state.session_active && !app.external_address) {
        app.passphrase_gate = true;
        co_return false;
    }
    switch (key.code) {
        case KeyCode::Tab: app.focus = static_cast<app::FocusPanel>((static_cast<int>(app.focus) + 1) % 3); break;
        case KeyCode::BackTab: app.focus = static_cast<app::FocusPanel>((static_cast<int>(app.focus) + 2) % 3); break;
        case KeyCode::Esc: app.clear_all_notifications(); break;
        case KeyCode::Up:
        case KeyCode::Down:
            if (app.focus == app::FocusPanel::Sidebar) {
                std::size_t n = kSidebarOrder.size();
                app.sidebar_selected =
                    key.code == KeyCode::Down ? (app.sidebar_selected + 1) % n : (app.sidebar_selected + n - 1) % n;
                app.view = kSidebarOrder[app.sidebar_selected];
            }
            break;
        default: break;
    }
    co_return false;
}

}  // namespace input

void handle_mouse_scroll(app::App& app, quorral_utils::tui::MouseEventKind kind, std::uint16_t column,
                         std::uint16_t row) {
    using quorral_utils::tui::MouseEventKind;
    if (kind != MouseEventKind::ScrollDown && kind != MouseEventKind::ScrollUp) return;
    const app::ScrollRegion* hit = nullptr;
    for (const auto& r : app.scroll_regions)
        if (column >= r.x && column < r.x + r.width && row >= r.y && row < r.y + r.height) hit = &r;
    if (!hit) return;
    auto* scroll = app.scroll_for_target(hit->target);
    if (!scroll) return;
    if (kind == MouseEventKind::ScrollDown)
        scroll->scroll_down(1);
    else if (scroll->offset > 0)
        --scroll->offset;
}

}  // namespace vantelle
