// Dashboard: wallet, usage, domains and feeds sections on one scrolled page.
#include <algorithm>
#include <cstdio>

#include "app/networks.hpp"
#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/charts.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::views::dashboard {

namespace tui = quorral_utils::tui;
using namespace cards;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::scroll::ScrollView;

namespace {

// Ids pushed with each scroll region so input can tell which list a region scrolls: 17 is the
// whole page, 18 the domain grid, 19 the news list. The news list always shows a window of
// kNewsViewport rows.
constexpr std::uint8_t kPageTarget = 17, kDomainsTarget = 18, kNewsTarget = 19;
constexpr std::uint16_t kNewsViewport = 23;

// Saturates at 65535 so that large counts can be used as 16-bit rows without wrapping.
std::uint16_t clamp16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 0xFFFF)); }

// Returns the first wallet whose type is exactly "Main", or null when there is none. `render` uses
// the same lookup to size the wallet section, so both must agree.
const app::WalletEntry* main_wallet(const app::App& app) {
    for (const auto& w : app.state.wallets)
        if (w.wallet_type == "Main") return &w;
    return nullptr;
}

// Fixed two decimals, e.g. 1234.5 gives "1234.50".
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Draws the section's head line and filled body; returns the body's inner rectangle.
Rect render_section_frame(ScrollView& page, std::string_view title, std::string_view caption, tui::Color caption_color,
                          std::uint16_t y, std::uint16_t height, bool title_bold, const tui::theme::Theme& t) {
    // Layout of a section: the head line at `y`, one blank row, then the filled body from `y + 2`
    // for `height - 2` rows. The returned inner rectangle starts one row lower still and is one
    // column in on each side, e.g. y 2 and height 18 give inner rows 5 to 18. The fill is drawn
    // only when the theme has a background.
    const Rect c = page.content_area();
    line(page.buffer(), Rect{c.x, y, c.width, 1},
         tui::text::space_between_line(title, caption, t.text, caption_color, c.width, title_bold, false));
    if (t.background)
        page.render_widget(tui::Block().style(bg(t.mantle)), Rect{c.x, add(y, 2), c.width, sub(height, 2)});
    return Rect{add(c.x, 1), add(y, 3), sub(c.width, 2), sub(height, 4)};
}

// The box height `b_height` must match the lines built below: header and blank, then a blank plus
// a balance line per token, so 2 + 2 per balance. Without a main wallet it holds header, blank and
// "(not created)", so 3 rows. Credits and Points follow as 3-row boxes, each one row apart.
void render_wallet(ScrollView& page, const app::App& app, std::uint16_t w_height, std::uint16_t b_height) {
    const auto& t = app.theme;
    auto& buf = page.buffer();
    const auto& net = app.state.settings.network;
    const std::size_t index = app::network_index_for_id(net);
    Rect in = render_section_frame(page, "Wallet", std::string(app::kNetworks[index].display_name), t.secondary, 2,
                                   w_height, true, t);
    line(buf, Rect{in.x, in.y, in.width, 1},
         tui::text::space_between_line("Net Worth:", "$" + two_decimals(app::compute_net_worth(app.state)), t.secondary,
                                       t.success, in.width, false, true));
    const app::WalletEntry* main = main_wallet(app);
    Rect box{in.x, add(in.y, 2), in.width, b_height};
    page.render_widget(tui::Block().style(bg(t.crust)), box);
    const std::uint16_t tw = sub(in.width, 2);
    std::vector<Line> l;
    l.push_back(tui::text::space_between_line("Main Wallet", main ? tui::format::truncate_address(main->address) : "",
                                              t.secondary, t.accent, tw, true, false));
    l.push_back(Line(""));
    if (main) {
        const std::string native = std::string(app::native_symbol_for_network(net));
        for (const auto& b : main->balances) {
            l.push_back(Line(""));
            // USDT is shown as dollars; every other token is labelled with the native symbol of
            // the selected network, whatever its own name.
            std::string amount = b.token == "USDT" ? "$" + tui::format::format_balance(b.balance, true)
                                                   : tui::format::format_balance(b.balance, false) + " " + native;
            l.push_back(tui::text::space_between_line(b.token, amount, t.muted, t.highlight, tw, false, false));
        }
    } else {
        l.push_back(Line("(not created)", fg(t.muted)));
    }
    lines(buf, Rect{add(in.x, 1), box.y, tw, b_height}, std::move(l));

    // The balance box ends at `in.y + 2 + b_height - 1`, so this leaves one empty row before the
    // Credits box. The Points box at `c + 4` likewise sits one row below it.
    const std::uint16_t c = add(add(in.y, b_height), 3);
    page.render_widget(tui::Block().style(bg(t.crust)), Rect{in.x, c, in.width, 3});
    line(buf, Rect{add(in.x, 1), add(c, 1), tw, 1},
         tui::text::space_between_line("Credits", dollars(app.state.credits_balance), t.secondary, t.highlight, tw,
                                       false, false));
    page.render_widget(tui::Block().style(bg(t.crust)), Rect{in.x, add(c, 4), in.width, 3});
    line(buf, Rect{add(in.x, 1), add(c, 5), tw, 1},
         tui::text::space_between_line("Points", std::to_string(app.state.points_balance) + " pts", t.secondary,
                                       t.success, tw, false, false));
}

std::string clock_label(std::uint64_t timestamp, std::int64_t utc_offset) {
    // The offset is added in unsigned arithmetic; a negative offset still subtracts correctly as
    // long as the timestamp is larger than it. E.g. 3661 with offset 0 gives s 3661, h 1, m 1,
    // "01:01".
    const std::uint64_t s = (timestamp + static_cast<std::uint64_t>(utc_offset)) % 86400;
    // Drawn for every bucket each frame: digits by hand, no format parsing.
    const auto h = static_cast<unsigned>(s / 3600), m = static_cast<unsigned>(s % 3600 / 60);
    return {char('0' + h / 10), char('0' + h % 10), ':', char('0' + m / 10), char('0' + m % 10)};
}

void render_usage_card(tui::Buffer& buf, const app::App& app, Rect area, const std::vector<app::HistoryBucket>& list,
                       bool hourly) {
    std::uint64_t total = 0;
    // Only the last 12 buckets count toward the headline total, and negative token counts are
    // taken as 0, in the total and in the bars alike.
    for (std::size_t i = list.size() > 12 ? list.size() - 12 : 0; i < list.size(); ++i)
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(list[i].chat_tokens, 0));
    const std::string value =
        format_token_count(total) + (hourly ? " tokens (last 1 hour)" : " tokens (last 24 hours)");
    tui::charts::MetricCard card{hourly ? "Hourly Token Usage" : "Daily Token Usage", value, app.theme, std::nullopt};
    Rect free = card.render_into(buf, area);
    // With no buckets the card still shows its title and a zero total, but no chart.
    if (list.empty()) return;
    std::vector<tui::charts::BarEntry> bars;
    bars.reserve(list.size());
    for (const auto& b : list)
        bars.push_back({clock_label(b.timestamp, app.utc_offset_secs),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(b.chat_tokens, 0))});
    tui::charts::BarChartWidget{bars, "", 1, app.theme, 2, 1, 3, app.theme.highlight}.render(free, buf);
}

void render_usage(ScrollView& page, const app::App& app, std::uint16_t w_height) {
    const auto& t = app.theme;
    const Rect c = page.content_area();
    // The wallet section ends at row `w_height + 1`, so the Usage heading sits two rows below it.
    // The cards start two rows later and take 18 rows, ending at `w_height + 23`; domains then
    // begin at `w_height + 25`.
    line(page.buffer(), Rect{c.x, add(w_height, 4), c.width, 1}, Line("Usage", fg_bold(t.text)));
    auto parts = tui::Layout::horizontal(
                     {tui::Constraint::ratio(1, 2), tui::Constraint::length(1), tui::Constraint::ratio(1, 2)})
                     .split(Rect{c.x, add(w_height, 6), c.width, 18});
    const auto& series = app.state.metrics_time_series;
    render_usage_card(page.buffer(), app, parts[0], series.hourly_buckets, true);
    render_usage_card(page.buffer(), app, parts[2], series.daily_buckets, false);
}

// A list drawn over the page after it is finished: where it sits on the page and its scroll record.
struct NestedList {
    std::uint16_t x = 0, page_row = 0, width = 0, viewport = 0, content = 0;
    std::uint8_t target = 0;
};

Rect render_domains(ScrollView& page, app::App& app, std::uint16_t y, std::uint16_t d_height, NestedList& grid) {
    const auto& t = app.theme;
    auto& buf = page.buffer();
    const auto& list = app.state.domains;
    // The caption is the number of domains.
    Rect r = render_section_frame(page, "Domains", std::to_string(list.size()), t.secondary, y, d_height, false, t);
    if (list.empty()) {
        line(buf, Rect{r.x, r.y, r.width, 1}, Line("No domains reserved", fg(t.muted)));
        // An empty list leaves `grid` untouched, so its content stays 0 and no nested grid is
        // drawn.
        return r;
    }
    const auto connected = std::count_if(list.begin(), list.end(), [](const auto& d) { return d.tunnel_active; });
    line(buf, Rect{r.x, r.y, r.width, 1},
         Line(std::vector<Span>{Span("Connected: ", fg(t.muted)),
                                Span(std::to_string(connected) + "/" + std::to_string(list.size()), fg(t.text)),
                                Span("   "), Span("Cost ", fg(t.muted)),
                                Span(dollars(app.state.domain_hourly_cost) + "/hr each", fg(t.highlight))}));
    line(buf, Rect{r.x, add(r.y, 1), r.width, 1}, tui::text::separator_line(r.width, t));
    // Seven rows per row of three cards, less the trailing gap, e.g. 4 domains give 2 card rows
    // and 13 rows. `render` sizes the section for at most two card rows, so from 7 domains on
    // (content 20, viewport 14) the grid scrolls.
    const std::uint16_t content = sub(clamp16(7 * ((list.size() + 2) / 3)), 1);
    const std::uint16_t viewport = std::min(sub(r.height, 2), content);
    tui::scroll::fit(app.dashboard_scrolls[1], content, viewport);
    // The grid starts below the count line and the separator.
    grid = {r.x, add(r.y, 2), r.width, viewport, content, kDomainsTarget};
    return r;
}

void render_feeds(ScrollView& page, app::App& app, std::uint16_t y, NestedList& news) {
    const auto& t = app.theme;
    auto& buf = page.buffer();
    const bool on = app.state.feeds_active;
    // The section is always 33 rows tall; `render` relies on this for the page height.
    Rect f = render_section_frame(page, "Feeds", "", on ? t.success : t.error, y, 33, false, t);
    const auto& items = app.state.news_items;
    // The last update time comes from the first item only, and a zero timestamp counts as no data.
    const bool stamped = !items.empty() && items.front().timestamp != 0;
    namespace text = tui::text;
    lines(buf, Rect{f.x, f.y, f.width, 4},
          {text::space_between_line("News Feed", on ? "Subscribed" : "Unsubscribed", t.text, on ? t.success : t.error,
                                    f.width, false, false),
           text::separator_line(f.width, t),
           text::space_between_line("Cost", dollars(app.state.news_hourly_cost) + "/hr", t.muted, t.highlight, f.width,
                                    false, false),
           text::space_between_line("Last Update",
                                    stamped ? tui::format::format_timestamp(items.front().timestamp) : "No data yet",
                                    t.muted, t.text, f.width, false, false)});
    if (items.empty()) {
        // Without items `news` is left with content 0, so no news list is drawn.
        line(buf, Rect{f.x, add(f.y, 5), f.width, 1}, Line(on ? "Waiting for data..." : "No recent news", fg(t.muted)));
        return;
    }
    const std::size_t shown = std::min<std::size_t>(items.size(), 10);
    // Up to 10 cards of 7 rows with one gap row each, less the last gap: 10 items give 79 rows.
    const std::uint16_t content = clamp16(8 * shown - 1);
    tui::scroll::fit(app.dashboard_scrolls[2], content, kNewsViewport);
    news = {f.x, add(f.y, 5), f.width, kNewsViewport, content, kNewsTarget};
}

void draw_domain_cards(ScrollView& v, const app::App& app) {
    const auto& t = app.theme;
    const Rect c = v.content_area();
    const std::uint16_t w3 = sub(c.width, 4) / 3;
    const auto& list = app.state.domains;
    for (std::size_t k = 0; k < list.size(); ++k) {
        // Positions are in the nested view's own coordinates: column k % 3 with 2-column gaps, and
        // 7 rows per card row, of which 6 are card.
        Rect card{add(c.x, static_cast<std::uint16_t>((k % 3) * (w3 + 2))), clamp16(7 * (k / 3)), w3, 6};
        // Cards that miss the view's buffer are skipped.
        if (card.intersection(v.buffer().area()).is_empty()) continue;
        v.render_widget(tui::Block().style(bg(t.crust)), card);
        // Too narrow a card keeps only its background.
        if (sub(w3, 2) < 4) continue;
        const auto& d = list[k];
        const std::uint16_t w = sub(w3, 2);
        lines(v.buffer(), Rect{add(card.x, 1), add(card.y, 1), w, 4},
              {Line(d.full_domain, fg_bold(t.accent)), tui::text::separator_line(w, t),
               d.tunnel_active ? Line("Connected", fg(t.success)) : Line("Disconnected", fg(t.error)),
               Line(std::vector<Span>{
                   Span("Port  ", fg(t.muted)),
                   Span(d.local_port ? std::to_string(*d.local_port) : std::string("—"), fg(t.highlight))})});
    }
}

void draw_news_cards(ScrollView& v, const app::App& app) {
    const auto& t = app.theme;
    const Rect c = v.content_area();
    const auto& items = app.state.news_items;
    const std::size_t shown = std::min<std::size_t>(items.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        Rect card{c.x, clamp16(8 * i), c.width, 7};
        if (card.intersection(v.buffer().area()).is_empty()) continue;
        // The border is drawn in the fill colour, so only the rounded corners set the card apart.
        tui::Block block = tui::Block::bordered()
                               .border_type(tui::BorderType::Rounded)
                               .border_style(tui::Style{}.with_fg(t.crust).with_bg(t.crust))
                               .style(bg(t.crust));
        Rect in = block.inner(card);
        v.render_widget(block, card);
        // Cards too small for the text keep just their frame.
        if (in.height < 3 || sub(in.width, 2) < 6) continue;
        const std::uint16_t w = sub(in.width, 2);
        auto r =
            tui::Layout::vertical({tui::Constraint::length(1), tui::Constraint::length(1), tui::Constraint::length(3)})
                .split(Rect{add(in.x, 1), in.y, w, in.height});
        const auto& n = items[i];
        line(v.buffer(), r[0], tui::text::space_between_line(n.source, n.category, t.accent, t.muted, w, true, false));
        line(v.buffer(), r[1], tui::text::separator_line(w, t));
        if (!r[2].is_empty())
            tui::Paragraph(tui::Text(Line(tui::text::truncate_to_lines(n.headline, w, 3), fg_bold(t.text))))
                .wrap(tui::Wrap{true})
                .render(r[2], v.buffer());
    }
}

template <class Draw>
void render_nested(tui::Frame& frame, app::App& app, Rect area, const NestedList& list, app::Scroll& scroll,
                   Draw&& draw) {
    // Screen row of the list's top after the page scroll. E.g. area.y 1, page_row 60 and page
    // offset 50 give 11.
    const std::int64_t top = std::int64_t{area.y} + list.page_row - app.dashboard_scrolls[0].offset;
    // The band is the part of the list that falls inside the page area. If nothing of it is
    // visible, the list is not drawn and no scroll region is pushed.
    const std::int64_t band_top = std::max<std::int64_t>(area.y, top);
    const std::int64_t band_end = std::min<std::int64_t>(std::int64_t{area.y} + area.height, top + list.viewport);
    if (band_end <= band_top) return;
    const Rect band{list.x, static_cast<std::uint16_t>(band_top), list.width,
                    static_cast<std::uint16_t>(band_end - band_top)};
    if (list.content > list.viewport)
        app.scroll_regions.push_back({band.x, band.y, band.width, band.height, list.target});
    const std::uint16_t kept = scroll.offset;
    app::Scroll drawn = scroll;
    // When the list's top is scrolled above the page area, the drawn offset skips the hidden rows:
    // top -4 with area.y 1 adds 5. The app's own scroll record keeps its value and still drives
    // the scrollbar.
    drawn.offset = add(kept, static_cast<std::uint16_t>(band_top - top));
    const auto& t = app.theme;
    auto view =
        ScrollView::begin(band, list.content, drawn, t.background ? std::optional<tui::Color>(t.mantle) : std::nullopt);
    draw(view);
    // The nested view is finished onto the frame after the page, so it overdraws the page's empty
    // body.
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, band, scroll, t);
}

}  // namespace

// One decimal above 999 and above 999999: 1500 gives "1.5K", 2500000 gives "2.5M" and 999 gives
// "999".
std::string format_token_count(std::uint64_t n) {
    char buf[48];
    if (n > 999'999)
        std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1'000'000.0);
    else if (n > 999)
        std::snprintf(buf, sizeof buf, "%.1fK", static_cast<double>(n) / 1'000.0);
    else
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
    return buf;
}

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    const app::WalletEntry* main = main_wallet(app);
    // These heights must match what `render_wallet` draws. E.g. a main wallet with 2 balances
    // gives w_height 21 and b_height 6; no main wallet gives 18 and 3.
    const std::uint16_t balances = main ? clamp16(main->balances.size()) : 0;
    const std::uint16_t w_height =
        main ? add(static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * balances, 0xFFFF)), 17) : 18;
    const std::uint16_t b_height =
        main ? add(static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * balances, 0xFFFF)), 2) : 3;
    const std::size_t n_domains = app.state.domains.size();
    // Two rows of the count line and separator plus the 4-row frame padding, and at most two card
    // rows of 7. E.g. 4 domains give 20, no domains give 5.
    const std::uint16_t d_height =
        n_domains == 0 ? 5 : static_cast<std::uint16_t>(7 * std::min<std::size_t>((n_domains + 2) / 3, 2) + 6);
    // Feeds start at `w_height + d_height + 26` and run 33 rows, so the last page row is `w_height
    // + d_height + 58`. E.g. 21 and 20 give a 100-row page.
    const std::uint16_t page_height = add(add(w_height, d_height), 59);

    auto& page_scroll = app.dashboard_scrolls[0];
    tui::scroll::fit(page_scroll, page_height, area.height);
    // Scrolling by mouse is enabled over the whole area only when the page is taller than it.
    if (page_height > area.height) app.scroll_regions.push_back({area.x, area.y, area.width, area.height, kPageTarget});

    auto page = ScrollView::begin(Rect{add(area.x, 2), area.y, sub(area.width, 5), area.height}, page_height,
                                  page_scroll, t.background);
    const Rect c = page.content_area();
    line(page.buffer(), Rect{c.x, 0, c.width, 1}, Line("Dashboard", fg_bold(t.text)));
    render_wallet(page, app, w_height, b_height);
    render_usage(page, app, w_height);
    // Filled in by the section renderers and drawn only after the page is finished, since they
    // need the page's final scroll offset and their own scroll views.
    NestedList grid, news;
    render_domains(page, app, add(w_height, 25), d_height, grid);
    render_feeds(page, app, add(add(w_height, d_height), 26), news);
    std::move(page).finish(frame);
    tui::scroll::render_scrollbar(frame, area, page_scroll, t);

    if (grid.content > 0)
        render_nested(frame, app, area, grid, app.dashboard_scrolls[1],
                      [&](ScrollView& v) { draw_domain_cards(v, app); });
    if (news.content > 0)
        render_nested(frame, app, area, news, app.dashboard_scrolls[2],
                      [&](ScrollView& v) { draw_news_cards(v, app); });
}

}  // namespace vantelle::views::dashboard
