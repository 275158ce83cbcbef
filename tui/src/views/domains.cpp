// Domains view: domain cards and their pop-ups.
#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::views::domains {

namespace tui = quorral_utils::tui;
using namespace cards;
using tui::Line;
using tui::Rect;
using tui::Span;

namespace {

// The hourly cost string goes through `parse_amount` before being formatted as dollars.
std::string price(const app::App& app) {
    return quorral_utils::money::format_dollars(parse_amount(app.state.domain_hourly_cost));
}

// Strips ASCII whitespace at both ends; an empty or all-blank input gives an empty string.
std::string trimmed(std::string_view s) {
    const auto* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

void render_reserve(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    auto& v = app.domains_view;
    auto r = rows(popup(frame, app, "Reserve Domain", 60, 11), {1, 1, 3, 1});
    auto& buf = frame.buffer();
    line(buf, r[0], Line("  Subdomain name (alphanumeric + hyphens, 2-32 chars):", fg(t.dim)));
    frame.render_stateful_widget(text_input(t, "Subdomain"), inset2(r[2]), v.reserve_input);
    // An error replaces the preview. Otherwise a non-blank name is previewed under the platform
    // domain, e.g. "moon" shows "moon.vantelle.ai".
    if (v.reserve_error) {
        line(buf, inset2(r[3]), Line("  " + *v.reserve_error, fg(t.error)));
    } else if (auto name = trimmed(v.reserve_input.value); !name.empty()) {
        line(buf, inset2(r[3]), Line("  Preview: " + name + "." + std::string(kPlatformDomain), fg(t.muted)));
    }
    modal_hint(buf, r[4], "[Enter] Reserve  [Esc] Cancel", t.highlight, t.muted);
}

void render_manage(tui::Frame& frame, const app::App& app, const app::UiDomainEntry& d) {
    const auto& t = app.theme;
    const auto& v = app.domains_view;
    auto r = rows(popup(frame, app, d.full_domain, 50, 12), {1, 1, 1, 1, 1, 1, 1, 1});
    auto& buf = frame.buffer();
    // Connected when the tunnel is up, Disconnected in the warning colour when only a port is set,
    // and "---" when there is no port.
    Span state = d.tunnel_active ? Span("Connected", fg(t.success))
                 : d.local_port  ? Span("Disconnected", fg(t.warning))
                                 : Span("---", fg(t.muted));
    line(buf, r[0],
         Line(std::vector<Span>{Span("  Port: ", fg(t.dim)),
                                Span(d.local_port ? std::to_string(*d.local_port) : "---", fg(t.text)),
                                Span("    Tunnel: ", fg(t.dim)), state}));
    static constexpr const char* kActions[] = {"Assign Port", "Connect Tunnel", "Disconnect Tunnel",
                                               "Unreserve Domain"};
    // Unavailable actions are greyed: connecting needs a port and no running tunnel, disconnecting
    // needs a running tunnel. The row under `manage_row` is drawn bold whether or not its action
    // is available.
    const bool available[] = {true, d.local_port && !d.tunnel_active, d.tunnel_active, true};
    for (std::size_t a = 0; a < 4; ++a) {
        Line l = a == v.manage_row
                     ? Line(std::vector<Span>{Span("  > ", fg_bold(t.primary)), Span(kActions[a], fg_bold(t.text))})
                     : Line(std::vector<Span>{Span("    "), Span(kActions[a], fg(available[a] ? t.text : t.muted))});
        line(buf, r[2 + a], std::move(l));
    }
    // While the unreserve confirmation is open, the hint row shows its keys in the error colour
    // instead.
    if (v.release_confirm_open)
        modal_hint(buf, r[7], "[Enter] Confirm unreserve  [Esc] Cancel", t.error, t.error);
    else
        modal_hint(buf, r[7], "[Enter] Select  [Esc] Close", t.highlight, t.muted);
}

void render_assign(tui::Frame& frame, const app::App& app) {
    const auto& t = app.theme;
    const auto& v = app.domains_view;
    auto r = rows(popup(frame, app, "Assign Port", 45, 13), {1, 1, 1, 1, 1, 1, 1});
    auto& buf = frame.buffer();
    line(buf, r[0], Line("  Select a local port from the pool (10000-10099):", fg(t.text)));
    // The pool is shown as 10000 plus the picked index, e.g. index 5 shows "Port 10005".
    const auto port = static_cast<std::uint16_t>(10000 + v.port_index);
    line(buf, r[2],
         Line(std::vector<Span>{Span("  [<] ", fg(t.accent)), Span("Port " + std::to_string(port), fg_bold(t.primary)),
                                Span(" [>]", fg(t.accent))}));
    if (!app.state.domains.empty()) {
        // `selected` is clamped to the last domain so a shrunken list cannot index past its end.
        const auto& d = app.state.domains[std::min(v.selected, app.state.domains.size() - 1)];
        line(buf, r[4],
             Line(d.local_port ? "  Currently assigned: port " + std::to_string(*d.local_port)
                               : std::string("  Currently unassigned"),
                  fg(t.dim)));
    }
    modal_hint(buf, r[6], "[Enter] Assign  [Esc] Cancel", t.highlight, t.muted);
}

}  // namespace

void render_card_content(tui::Buffer& buf, const app::App& app, Rect area, const app::UiDomainEntry& d) {
    // Cards smaller than 3 by 6 stay blank.
    if (area.height < 3 || area.width < 6) return;
    const auto& t = app.theme;
    const std::uint16_t w = sub(area.width, 2);
    // Only domains of kind "external" are tagged custom, flagged when unverified and shown as
    // free. All others show the platform's hourly price.
    const bool external = d.kind == "external";
    Line first(d.full_domain, fg_bold(t.accent));
    if (external) first.push(Span("  custom", fg(t.muted)));
    if (external && !d.verified) first.push(Span("  unverified", fg(t.error)));
    lines(buf, Rect{add(area.x, 1), area.y, w, area.height},
          {std::move(first), tui::text::separator_line(w, t),
           d.tunnel_active ? Line("Connected", fg(t.success)) : Line("Disconnected", fg(t.error)),
           tui::text::separator_line(w, t),
           Line(std::vector<Span>{
               Span("Port: ", fg(t.muted)),
               Span(d.local_port ? std::to_string(*d.local_port) : std::string("No port assigned"), fg(t.highlight))}),
           Line(std::vector<Span>{Span("Cost: ", fg(t.muted)),
                                  Span(external ? std::string("Free") : "$" + price(app) + "/hr", fg(t.highlight))})});
}

void render_modals(tui::Frame& frame, app::App& app) {
    const auto& v = app.domains_view;
    const auto& list = app.state.domains;
    // Each open pop-up is drawn on its own in this order, so a later one lies on top of an earlier
    // one. The manage pop-up needs at least one domain and uses the clamped selection.
    if (v.reserve_open) render_reserve(frame, app);
    if (v.manage_open && !list.empty()) render_manage(frame, app, list[std::min(v.selected, list.size() - 1)]);
    if (v.assign_open) render_assign(frame, app);
}

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& v = app.domains_view;
    const auto& list = app.state.domains;
    auto& buf = frame.buffer();
    const auto [x, y, w, h] = std::tuple{area.x, area.y, area.width, area.height};
    heading(buf, area, "DOMAINS", t);
    if (list.empty()) {
        const std::string domain(kPlatformDomain);
        lines(buf, Rect{x, add(y, 1), w, sub(h, 1)},
              {Line(""), Line("  No domains reserved", fg(t.muted)), Line(""),
               Line("  Press [n] to reserve a new domain", fg(t.dim)), Line(""),
               Line("  Domains are subdomains under " + domain + " (e.g. moon." + domain + ")", fg(t.dim)),
               Line("  or custom domains you own at your own registrar.", fg(t.dim)),
               Line("  Each domain costs $" + price(app) + "/hour and acts as a reverse proxy", fg(t.dim)),
               Line("  tunnel to a local port on your machine.", fg(t.dim))});
        // The pop-ups are drawn even with no domains, so the reserve pop-up still shows on an
        // empty list.
        render_modals(frame, app);
        return;
    }
    // Three columns with a pitch of 9, and scroll target 3 for the grid's scroll region. Each
    // cell's inner rectangle is filled by `render_card_content`.
    grid(frame, app, Rect{x, add(y, 1), w, sub(h, 1)}, v.scroll, list.size(), v.selected,
         GridLook{.columns = 3, .pitch = 9, .scroll_target = 3, .card_bg = t.mantle},
         [&](tui::Buffer& b, Rect inner, std::size_t i) { render_card_content(b, app, inner, list[i]); });
    // The help line on the area's last row is drawn only when more than two rows remain under the
    // heading.
    if (sub(h, 1) > 2)
        line(buf, Rect{add(x, 2), static_cast<std::uint16_t>(y + h - 1), sub(w, 4), 1},
             tui::text::help_line("[n] Reserve  [Enter] Manage", t.accent, t.dim));
    render_modals(frame, app);
}

}  // namespace vantelle::views::domains
