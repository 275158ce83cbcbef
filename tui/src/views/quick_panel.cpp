// The right column: the Wallet, Feeds and Domains pages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/panel.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::quick_panel {

namespace tui = quorral_utils::tui;
using namespace views::cards;
using quorral_utils::money::format_dollars;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::scroll::ScrollView;

namespace {

// Scroll-region id for this panel; the sidebar registers 0 and the external login screen 26.
constexpr std::uint8_t kTarget = 1;

// Saturates at 0xFFFF when narrowing to 16 bits instead of wrapping, so a huge item count gives
// the largest height rather than a small one.
std::uint16_t clamp16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 0xFFFF)); }

// A borderless box whose lines start at its left edge.
// Whether any of the rows lies in the shown window (the surface keeps only those).
bool shown(const ScrollView& v, Rect area) {
    // Tests whether the half-open row ranges [area.y, area.y + height) and [offset, offset +
    // viewport height) overlap; e.g. with offset 10, a box on rows 8 to 10 is shown, while one on
    // rows 7 to 9 ends at 10 and is not.
    return area.y < add(v.offset(), v.viewport().height) && add(area.y, area.height) > v.offset();
}

// Boxes wholly outside the window are skipped before any drawing; otherwise the background fill
// goes down first so the lines sit on it.
void box(ScrollView& v, Rect area, tui::Color colour, std::vector<Line> l) {
    if (!shown(v, area)) return;
    v.render_widget(tui::Block().style(bg(colour)), area);
    lines(v.buffer(), area, std::move(l));
}

// A page's total height in rows and the painter for it; draw places things at content-relative
// rows from 0, and content must reach the last row it uses so the scroll range covers it.
struct Tab {
    std::uint16_t content = 0;
    std::function<void(ScrollView&, const Rect&)> draw;
};

// The first wallet typed "Main", or nullptr; the pointer goes into app.state.wallets and is
// captured by the Wallet page's draw, so that vector must stay unchanged between building the tab
// and drawing it.
const app::WalletEntry* main_wallet(const app::App& app) {
    for (const auto& w : app.state.wallets)
        if (w.wallet_type == "Main") return &w;
    return nullptr;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

Tab wallet_tab(const app::App& app, tui::Color box_colour) {
    const auto& t = app.theme;
    const app::WalletEntry* main = main_wallet(app);
    double stable = 0;
    if (main)
        for (const auto& b : main->balances)
            if (b.token == "USDT") stable += parse_amount(b.balance);
    const double credits = parse_amount(app.state.credits_balance);
    const double burn = parse_amount(app.state.metrics.burn_rate_per_hour);
    // Extra line pairs in the Credits box: 0 when nothing burns, 1 for the burn rate, 2 when
    // credits remain so a runway can be shown too.
    const int extra = burn > 0 ? (credits > 0 ? 2 : 1) : 0;
    const std::string address = main ? tui::format::truncate_address(main->address) : "";
    // Main Wallet box height; e.g. two balances and an address give m = 7: the title, the address
    // pair and two blank-plus-balance pairs. Without a wallet it holds 3 rows for the "(not
    // created)" text.
    const std::uint16_t m = main ? clamp16(2 * main->balances.size() + 2 + (address.empty() ? 0 : 1)) : 3;
    // Credits box: title, blank and amount, plus two rows per extra pair, so 3, 5 or 7.
    const std::uint16_t k = static_cast<std::uint16_t>(2 * extra + 3);
    Tab tab;
    // Net Worth takes rows 0 to 2, Main starts at 4, Credits at m + 5 and Points at m + k + 6,
    // each after a one-row gap; e.g. m = 7, k = 5 put Points on rows 18 to 20 and content at 21.
    tab.content = add(add(m, k), 9);
    tab.draw = [&app, &t, main, stable, credits, burn, extra, address, m, k, box_colour](ScrollView& v, const Rect& c) {
        box(v, Rect{c.x, 0, c.width, 3}, box_colour,
            {Line(" Net Worth", fg(t.secondary)), Line(""),
             Line(" $" + fixed(stable + credits, 2), fg_bold(t.highlight))});
        std::vector<Line> l{Line(" Main Wallet", fg(t.secondary))};
        if (!main) {
            l.push_back(Line(""));
            l.push_back(Line(" (not created)", fg(t.dim)));
        } else {
            if (!address.empty()) {
                l.push_back(Line(""));
                l.push_back(Line(" " + address, fg(t.accent)));
            }
            for (const auto& b : main->balances) {
                const bool usd = b.token == "USDT";
                l.push_back(Line(""));
                l.push_back(Line(std::vector<Span>{
                    Span(" " + b.token + " ", fg(t.text)),
                    Span((usd ? "$" : " ") + tui::format::format_balance(b.balance, usd), fg(t.highlight))}));
            }
        }
        box(v, Rect{c.x, 4, c.width, m}, box_colour, std::move(l));
        std::vector<Line> cl{Line(" Credits", fg(t.secondary)), Line(""),
                             Line(" $" + format_dollars(credits), fg_bold(t.highlight))};
        if (extra >= 1) {
            cl.push_back(Line(""));
            cl.push_back(Line(" ↓ $" + format_dollars(burn) + "/hr", fg(t.warning)));
        }
        if (extra == 2) {
            // burn is positive whenever extra is 2, so the division is defined; e.g. with no
            // runway from the metrics, 10 credits at 4 per hour give 2.5, shown as ~3h. The colour
            // uses the unrounded value, so 1.6 shows ~2h in the error colour.
            const double runway = app.state.metrics.runway_hours > 0 ? app.state.metrics.runway_hours : credits / burn;
            cl.push_back(Line(""));
            cl.push_back(Line(" ~" + fixed(std::round(runway), 0) + "h remaining", fg(runway < 2 ? t.error : t.muted)));
        }
        box(v, Rect{c.x, add(m, 5), c.width, k}, box_colour, std::move(cl));
        box(v, Rect{c.x, add(add(m, k), 6), c.width, 3}, box_colour,
            {Line(" Points", fg(t.secondary)), Line(""),
             Line(" " + std::to_string(app.state.points_balance) + " Points", fg_bold(t.success))});
    };
    return tab;
}

Tab feeds_tab(const app::App& app, tui::Color card_colour) {
    const auto& t = app.theme;
    const bool on = app.state.feeds_active;
    const auto& items = app.state.news_items;
    Tab tab;
    // Each card is 10 rows plus a one-row gap after a 2-row status header, so n items end at row
    // 11n + 1; e.g. 3 items give 34. An empty list needs the header and one message row.
    tab.content = items.empty() ? 3 : clamp16(11 * items.size() + 1);
    tab.draw = [&, on, card_colour](ScrollView& v, const Rect& c) {
        const tui::Color status = on ? t.success : t.muted;
        lines(v.buffer(), Rect{c.x, 0, c.width, 2},
              {Line(" News: " + std::string(on ? "Subscribed" : "Unsubscribed"), fg(status)), Line("")});
        if (items.empty()) {
            line(v.buffer(), Rect{c.x, 2, c.width, 1},
                 Line(on ? " Waiting for data..." : " Feed inactive", fg(t.muted)));
            return;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            Rect card{c.x, clamp16(2 + 11 * i), c.width, 10};
            if (!shown(v, card)) continue;
            tui::Block block = tui::Block::bordered()
                                   .border_type(tui::BorderType::Rounded)
                                   .border_style(tui::Style{}.with_fg(card_colour).with_bg(card_colour))
                                   .style(bg(card_colour));
            Rect in = block.inner(card);
            v.render_widget(block, card);
            // The rounded border is still drawn, but the text needs 3 inner rows and 6 columns
            // after a one-column margin on each side.
            if (in.height < 3 || sub(in.width, 2) < 6) continue;
            const std::uint16_t w = sub(in.width, 2);
            auto r = tui::Layout::vertical(
                         {tui::Constraint::length(1), tui::Constraint::length(1), tui::Constraint::length(6)})
                         .split(Rect{add(in.x, 1), in.y, w, in.height});
            line(v.buffer(), r[0], Line(items[i].source, fg_bold(t.accent)));
            line(v.buffer(), r[1], tui::text::separator_line(w, t));
            // The headline is cut to 6 lines of width w before wrapping, matching the 6-row slot.
            if (!r[2].is_empty())
                tui::Paragraph(tui::Text(Line(tui::text::truncate_to_lines(items[i].headline, w, 6), fg(t.text))))
                    .wrap(tui::Wrap{true})
                    .render(r[2], v.buffer());
        }
    };
    return tab;
}

Tab domains_tab(const app::App& app, tui::Color box_colour) {
    const auto& t = app.theme;
    const auto& list = app.state.domains;
    Tab tab;
    // A 4-row overview and a gap, then 5-row boxes every 6 rows from row 5; e.g. 2 domains put
    // boxes at rows 5 and 11 and give content 17. An empty list shows a single 3-row box.
    tab.content = list.empty() ? 3 : clamp16(6 * list.size() + 5);
    tab.draw = [&, box_colour](ScrollView& v, const Rect& c) {
        if (list.empty()) {
            box(v, Rect{c.x, 0, c.width, 3}, box_colour,
                {Line(" Domains", fg(t.text)), Line(""), Line(" (no domains)", fg(t.secondary))});
            return;
        }
        const auto connected = std::count_if(list.begin(), list.end(), [](const auto& d) { return d.tunnel_active; });
        box(v, Rect{c.x, 0, c.width, 4}, box_colour,
            {Line(" Overview", fg_bold(t.secondary)), Line(""),
             Line(std::vector<Span>{Span(" Total: ", fg(t.text)), Span(std::to_string(list.size()), fg(t.highlight))}),
             Line(
                 std::vector<Span>{Span(" Connected: ", fg(t.text)), Span(std::to_string(connected), fg(t.success))})});
        for (std::size_t k = 0; k < list.size(); ++k) {
            const auto& d = list[k];
            box(v, Rect{c.x, clamp16(5 + 6 * k), c.width, 5}, box_colour,
                {Line(" " + d.full_domain, fg_bold(t.accent)), Line(""),
                 d.tunnel_active ? Line(" Connected", fg(t.success)) : Line(" Disconnected", fg(t.error)), Line(""),
                 Line(std::vector<Span>{
                     Span(" ", fg(t.text)),
                     Span(d.local_port ? "Port " + std::to_string(*d.local_port) : std::string("No port assigned"),
                          fg(t.highlight))})});
        }
    };
    return tab;
}

}  // namespace

// Draws the tab chrome first and then the selected page inside a scroll view; fit runs before
// begin so the view uses this page's content height.
void render(tui::Frame& frame, app::App& app, Rect p) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    if (t.background) fill(buf, p, t.mantle);
    tui::panel::QuickPanel widget{fg(app.focus == app::FocusPanel::QuickPanel ? t.primary : t.mantle),
                                  fg_bold(t.primary), fg(t.surface), fg(t.text), " Info "};
    widget.render(p, buf, app.quick_panel);
    // Below 10 by 5 only the chrome is drawn, and the scroll state is left as it was.
    if (p.width < 10 || p.height < 5) return;
    // Inside one column on each side, below the panel's top 3 rows and above its last row.
    const Rect c{add(p.x, 1), add(p.y, 3), sub(p.width, 2), sub(p.height, 4)};
    auto& scroll = app.quick_panel_scroll;
    // The wheel region follows the heights of the previous draw, as the keys reset them on a tab change.
    if (scroll.content_height > scroll.viewport_height)
        app.scroll_regions.push_back({p.x, p.y, p.width, p.height, kTarget});

    const auto& tabs = app.quick_panel.options;
    // An out-of-range selection falls back to Wallet; an unknown tab name returns below with only
    // the chrome drawn.
    const std::string name = app.quick_panel.selected < tabs.size() ? tabs[app.quick_panel.selected] : "Wallet";
    const tui::Color box_colour = t.background ? *t.background : t.mantle;
    Tab tab;
    if (name == "Wallet")
        tab = wallet_tab(app, box_colour);
    else if (name == "Feeds")
        tab = feeds_tab(app, t.background ? *t.background : t.crust);
    else if (name == "Domains")
        tab = domains_tab(app, box_colour);
    else
        return;
    tui::scroll::fit(scroll, tab.content, c.height);
    auto view =
        ScrollView::begin(c, tab.content, scroll, t.background ? std::optional<tui::Color>(t.mantle) : std::nullopt);
    const Rect content = view.content_area();
    tab.draw(view, content);
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, c, scroll, t);
}

}  // namespace vantelle::quick_panel
