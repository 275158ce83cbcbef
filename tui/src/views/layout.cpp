/*
 * Paints each frame from the App state. render first empties app.scroll_regions, so each view
 * registers its scrollable areas again during the frame. It then shows exactly one screen:
 * external login, wallet-replace warning, onboarding, the passphrase screen, or the main frame.
 * The main frame stacks a header row, a body and a footer row. The body holds the sidebar, the
 * center view and the quick panel, and either side collapses to a 3-column strip. Modals are drawn
 * after the main frame and notifications last, so they appear on top.
 */
#include "views/layout.hpp"

#include "quorral_utils/tui/constraint_layout.hpp"
#include "views/center.hpp"
#include "views/footer.hpp"
#include "views/sidebar.hpp"
#include "views/signin.hpp"
#include "views/modals.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/notification.hpp"
#include "quorral_utils/tui/paragraph.hpp"

namespace vantelle::layout {

namespace tui = quorral_utils::tui;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// Without a theme background, the terminal's own background shows through.
void fill_background(tui::Buffer& buf, Rect area, const app::App& app) {
    if (!app.theme.background) return;
    tui::Block().style(Style{}.with_bg(*app.theme.background)).render(area, buf);
}

// A 3-column strip standing for a collapsed panel.
void render_strip(tui::Buffer& buf, Rect area, const app::App& app, app::FocusPanel panel, const char* marker) {
    const auto& t = app.theme;
    const bool focused = app.focus == panel;
    // The strip border uses the primary colour when that panel has focus; otherwise it blends into
    // the mantle colour.
    tui::Block block = tui::Block::bordered().border_style(fg(focused ? t.primary : t.mantle));
    if (t.background) block.style(Style{}.with_bg(t.mantle));
    Rect inner = block.inner(area);
    block.render(area, buf);
    // A strip too small to have an inside gets only its border and no marker.
    if (inner.width == 0 || inner.height == 0) return;
    tui::Paragraph(tui::Text(std::vector<Line>{Line(marker, fg(focused ? t.primary : t.surface))}))
        .alignment(tui::Alignment::Center)
        .render(Rect::make(inner.x, inner.y, inner.width, 1), buf);
}

// Each view draws into the area inside the center block's border. Settings switches to the theme
// editor while that editor is open.
void render_center(tui::Frame& frame, app::App& app, Rect area) {
    using app::View;
    switch (app.view) {
        case View::Dashboard: views::dashboard::render(frame, app, area); break;
        case View::Wallet: views::wallet::render(frame, app, area); break;
        case View::Models: views::inference::render(frame, app, area); break;
        case View::ApiKeys: views::keys::render(frame, app, area); break;
        case View::Feeds: views::feeds::render(frame, app, area); break;
        case View::Domains: views::domains::render(frame, app, area); break;
        case View::Personas: views::personas::render(frame, app, area); break;
        case View::Metrics: views::metrics::render(frame, app, area); break;
        case View::Settings:
            if (app.settings_view.theme_editor_open)
                views::theme::render(frame, app, area);
            else
                views::settings::render(frame, app, area);
            break;
    }
}

// Views with a title in the center block's border; the rest draw their own heading.
std::optional<std::string> center_title(const app::App& app) {
    if (app.view == app::View::Feeds) return " Feeds ";
    if (app.view == app::View::Settings) return app.settings_view.theme_editor_open ? " Theme " : " Settings ";
    return std::nullopt;
}

void render_main(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    // The header and footer each take one row. The body takes the rest, with a minimum of 10 rows.
    auto rows =
        tui::Layout::vertical({tui::Constraint::length(1), tui::Constraint::min(10), tui::Constraint::length(1)})
            .split(frame.area());
    const Rect header = rows[0], body = rows[1], footer_row = rows[2];

    Style header_style;
    if (t.background) header_style = header_style.with_bg(t.mantle);
    tui::Paragraph(tui::Text(std::vector<Line>{Line(" Vantelle (v3.2.22 beta)", header_style.with_fg(t.primary))}))
        .style(header_style)
        .render(header, buf);
    const bool connected = app.state.backend_connected;
    // The connection status is drawn into the same header row, right-aligned over the title
    // paragraph.
    tui::Paragraph(tui::Text(std::vector<Line>{Line(connected ? "◉ Connected " : "◉ Disconnected ",
                                                    header_style.with_fg(connected ? t.success : t.error))}))
        .alignment(tui::Alignment::Right)
        .render(header, buf);

    // A collapsed side panel shrinks from 22 columns to 3, and the center column, at least 30
    // wide, takes the freed space.
    auto cols =
        tui::Layout::horizontal({tui::Constraint::length(app.sidebar_collapsed ? 3 : 22), tui::Constraint::min(30),
                                 tui::Constraint::length(app.quick_panel_collapsed ? 3 : 22)})
            .split(body);
    if (app.sidebar_collapsed)
        render_strip(buf, cols[0], app, app::FocusPanel::Sidebar, "►");
    else
        sidebar::render(frame, app, cols[0]);

    const bool center_focused = app.focus == app::FocusPanel::Center;
    // When unfocused, the center border takes the background colour, or crust if the theme has
    // none, so it fades into the screen.
    tui::Color border = center_focused ? t.primary : t.background.value_or(t.crust);
    tui::Block center = tui::Block::bordered().border_style(fg(border));
    if (auto title = center_title(app)) center.title(Line(*title, fg(center_focused ? t.primary : t.text)));
    // The inner area is computed before the border is drawn and then handed to the view, so views
    // never draw over the border.
    Rect center_inner = center.inner(cols[1]);
    center.render(cols[1], buf);
    render_center(frame, app, center_inner);

    if (app.quick_panel_collapsed)
        render_strip(buf, cols[2], app, app::FocusPanel::QuickPanel, "◄");
    else
        quick_panel::render(frame, app, cols[2]);

    footer::render(frame, app, footer_row);
    // Modals are drawn after every panel and the footer, so they cover them.
    modals::render_all(frame, app);
}

}  // namespace

void render(tui::Frame& frame, app::App& app) {
    // Views push their scrollable regions during this frame, so clearing first leaves only regions
    // that are currently on screen.
    app.scroll_regions.clear();
    Rect area = frame.area();
    auto& buf = frame.buffer();
    fill_background(buf, area, app);
    // The first true condition wins. Onboarding is checked before the plain passphrase screen
    // because both need passphrase_gate.
    if (app.external_login_open)
        render_external_login(frame, app);
    else if (app.replace_wallet_warning)
        render_replace_warning(frame, app);
    else if (app.passphrase_gate && app.onboarding)
        render_onboarding(frame, app);
    else if (app.passphrase_gate) {
        render_passphrase_screen(frame, app);
        // The seed-import pop-up is drawn only on top of the passphrase screen.
        if (app.import_modal_open) modals::render_seed_import(frame, app);
    } else
        render_main(frame, app);
    // Notifications are drawn over whichever screen was chosen, using the full frame area.
    if (app.notifications.empty()) return;
    const auto& t = app.theme;
    tui::notification::NotificationColors colors{t.success, t.success,   t.error,     t.warning,
                                                 t.accent,  t.secondary, t.background};
    tui::notification::render_notifications_themed(frame, area, app.notifications, colors);
}

}  // namespace vantelle::layout
