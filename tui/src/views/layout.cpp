#include "views/layout.hpp"

#include "app/cli.hpp"
#include "input/input.hpp"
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

void fill_background(tui::Buffer& buf, Rect area, const app::App& app) {
    if (!app.theme.background) return;
    tui::Block().style(Style{}.with_bg(*app.theme.background)).render(area, buf);
}

Rect centered(Rect area, std::uint16_t w, std::uint16_t h) {
    w = std::min(w, area.width);
    h = std::min(h, area.height);
    return Rect::make(area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h);
}

void render_gate(tui::Buffer& buf, Rect area, const app::App& app) {
    const auto& t = app.theme;
    std::vector<Line> lines;
    std::string title;
    if (app.external_login_open) {
        title = " External wallet sign-in ";
        lines.emplace_back(app.login_status, fg(t.text));
        if (!app.login_url.empty()) lines.emplace_back(app.login_url, fg(t.secondary));
        if (app.login_error) lines.emplace_back(*app.login_error, fg(t.error));
        lines.emplace_back("Esc back", fg(t.muted));
    } else if (app.onboarding) {
        title = " Welcome to vantelle ";
        lines.emplace_back("No wallet yet: first-run setup", fg(t.text));
        lines.emplace_back("l sign in with an external wallet   q quit", fg(t.muted));
    } else {
        title = " Unlock wallet ";
        std::string shown =
            app.passphrase_input.value.empty() ? app.passphrase_input.placeholder : app.passphrase_input.display_text();
        lines.emplace_back("Passphrase: " + shown, fg(t.text));
        if (app.gate_error) lines.emplace_back(*app.gate_error, fg(t.error));
        lines.emplace_back("Enter unlock   q quit", fg(t.muted));
    }
    Rect box = centered(area, 60, static_cast<std::uint16_t>(lines.size() + 2));
    tui::Clear{}.render(box, buf);
    tui::Paragraph(tui::Text(std::move(lines)))
        .block(tui::Block::bordered().border_style(fg(t.primary)).title(Line(title, fg(t.primary))))
        .render(box, buf);
}

void render_main(tui::Buffer& buf, Rect area, app::App& app) {
    const auto& t = app.theme;
    if (area.height < 3 || area.width < 20) return;
    // Header.
    const bool connected = app.state.backend_connected;
    Line header(
        {Span(std::string(" vantelle v") + kVersion, fg(t.primary).bold()), Span("   "),
         Span(connected ? "● Connected" : "○ Disconnected", fg(connected ? t.success : t.error)),
         Span("   Credits: $" + (app.state.credits_balance.empty() ? std::string("0") : app.state.credits_balance),
              fg(t.text))});
    if (!app.state.session_active && !app.external_address)
        header.push(Span("   Wallet locked (u to unlock)", fg(t.warning)));
    header.render(Rect::make(area.x, area.y, area.width, 1), buf);

    Rect body = Rect::make(area.x, area.y + 1, area.width, area.height - 2);
    std::uint16_t side_w = app.sidebar_collapsed ? 3 : std::min<std::uint16_t>(18, body.width / 3);
    Rect side = Rect::make(body.x, body.y, side_w, body.height);
    Rect center = Rect::make(body.x + side_w, body.y, body.width - side_w, body.height);

    std::vector<Line> items;
    for (std::size_t i = 0; i < input::kSidebarOrder.size(); ++i) {
        bool sel = i == app.sidebar_selected;
        std::string name(app::view_name(input::kSidebarOrder[i]));
        items.emplace_back((sel ? "> " : "  ") + name, fg(sel ? t.highlight : t.text));
    }
    auto side_border = fg(app.focus == app::FocusPanel::Sidebar ? t.primary : t.surface);
    tui::Paragraph(tui::Text(std::move(items)))
        .block(tui::Block::bordered().border_style(side_border))
        .render(side, buf);

    auto center_border = fg(app.focus == app::FocusPanel::Center ? t.primary : t.surface);
    std::string title = " " + std::string(app::view_name(app.view)) + " ";
    tui::Paragraph(tui::Text(std::vector<Line>{Line(std::string(app::view_name(app.view)), fg(t.text))}))
        .block(tui::Block::bordered().border_style(center_border).title(Line(title, fg(t.secondary))))
        .render(center, buf);

    Line footer({Span(" Tab", fg(t.secondary)), Span(" panel  ", fg(t.muted)), Span("↑↓", fg(t.secondary)),
                 Span(" view  ", fg(t.muted)), Span("q", fg(t.secondary)), Span(" quit  ", fg(t.muted)),
                 Span("Q", fg(t.secondary)), Span(" quit and stop server", fg(t.muted))});
    footer.render(Rect::make(area.x, area.bottom() - 1, area.width, 1), buf);
}

}  // namespace

void render(tui::Frame& frame, app::App& app) {
    app.scroll_regions.clear();
    Rect area = frame.area();
    auto& buf = frame.buffer();
    fill_background(buf, area, app);
    if (app.passphrase_gate || app.external_login_open)
        render_gate(buf, area, app);
    else
        render_main(buf, area, app);
    const auto& t = app.theme;
    tui::notification::NotificationColors colors{t.success, t.text, t.error, t.text, t.primary, t.text, t.background};
    tui::notification::render_notifications_themed(frame, area, app.notifications, colors);
}

}  // namespace vantelle::layout
