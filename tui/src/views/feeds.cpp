// Feeds view: the feed list, the news item cards and the article detail.
#include <charconv>
#include <cmath>

#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "views/center.hpp"
#include "views/parts.hpp"

namespace vantelle::views::feeds {

namespace tui = quorral_utils::tui;
using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::sat_sub;
using tui::Span;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// Moves the rectangle by dx and dy and shrinks it by shrink_w and shrink_h with sat_add and
// sat_sub. E.g. (2, 1, 4, 1) insets two columns on each side and drops the top row.
Rect shifted(Rect r, std::uint16_t dx, std::uint16_t dy, std::uint16_t shrink_w, std::uint16_t shrink_h) {
    return Rect::make(tui::sat_add(r.x, dx), tui::sat_add(r.y, dy), sat_sub(r.width, shrink_w),
                      sat_sub(r.height, shrink_h));
}

// Takes an optional leading '+', and the whole rest must parse as a finite number, otherwise the
// price is 0. E.g. "+0.25" gives 0.25, while "0.25/hr" or "" give 0.
double parse_price(const std::string& s) {
    std::string_view v = s;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return 0;
    return d;
}

tui::Block column_block(const app::App& app, bool has_keys) {
    const auto& t = app.theme;
    // The border is in the primary colour only for the column that has the focus.
    return tui::Block::bordered().border_style(fg(has_keys ? t.primary : t.surface)).style(Style{}.with_bg(t.mantle));
}

tui::Block card_block(tui::Color fill, tui::Color border) {
    // Passing the fill as the border colour hides the border of a card that is not selected.
    return tui::Block::bordered()
        .border_type(tui::BorderType::Rounded)
        .border_style(fg(border))
        .style(Style{}.with_bg(fill));
}

void hint(tui::Buffer& buf, Rect row, std::string_view text, const app::App& app) {
    // A row of zero size draws nothing.
    if (row.is_empty()) return;
    tui::Paragraph(tui::Text(tui::text::help_line(text, app.theme.highlight, app.theme.muted)))
        .alignment(tui::Alignment::Center)
        .render(row, buf);
}

void feed_list(tui::Frame& frame, app::App& app, Rect column, tui::Color card_fill) {
    const auto& t = app.theme;
    const bool items_focused = app.feeds_items_focused;
    tui::Block block = column_block(app, !items_focused);
    const Rect li = block.inner(column);
    block.render(column, frame.buffer());
    // Too small an inner area keeps just the border.
    if (li.height < 4 || li.width < 10) return;

    // The scrolled content is fixed: title, blank and separator in rows 0 to 2, then the single
    // 9-row feed card at rows 4 to 12.
    constexpr std::uint16_t kContent = 13;
    auto& scroll = app.feeds_scroll;
    // The last inner row is kept for the key hint, so the viewport is one row shorter. Scrolling
    // is enabled over the whole column (target 4) only when 13 rows do not fit.
    tui::scroll::fit(scroll, kContent, sat_sub(li.height, 1));
    if (scroll.viewport_height < kContent)
        app.scroll_regions.push_back({column.x, column.y, column.width, column.height, 4});

    const Rect pane = shifted(li, 2, 1, 4, 1);
    auto view = tui::scroll::ScrollView::begin(pane, kContent, scroll, t.mantle);
    const Rect c = view.content_area();
    const std::uint16_t sep = sat_sub(li.width, 4);
    view.render_widget(tui::Paragraph(tui::Text(std::vector<Line>{Line("Feeds", fg(t.text).bold()), Line(""),
                                                                  tui::text::separator_line(sep, t)})),
                       Rect{c.x, 0, c.width, 3});

    // There is one feed card; it is marked only when feed 0 is selected and the list, not the
    // items, has the focus.
    const bool card_selected = app.feeds_selected == 0 && !items_focused;
    const Rect card{c.x, 4, c.width, 9};
    tui::Block cb = card_block(card_fill, card_selected ? t.primary : card_fill);
    view.render_widget(cb, card);
    const Rect ci = cb.inner(card);
    const Rect body = shifted(ci, 1, 0, 2, 0);
    const std::uint16_t w = body.width;
    const auto& news = app.state.news_items;
    const std::string last_update = !news.empty() && news.front().timestamp != 0
                                        ? tui::format::format_timestamp(news.front().timestamp)
                                        : std::string("No data yet");
    const std::string price =
        "$" + quorral_utils::money::format_dollars(parse_price(app.state.news_hourly_cost)) + "/hr";
    std::vector<Line> lines{
        tui::text::space_between_line("News Feed", app.state.feeds_active ? "Subscribed" : "Unsubscribed", t.text,
                                      app.state.feeds_active ? t.success : t.error, w, true, false),
        tui::text::separator_line(w, t),
        Line("Real-time crypto, politics, economics,", fg(t.dim)),
        Line("and tech news aggregation", fg(t.dim)),
        Line(""),
        tui::text::space_between_line("Cost", price, t.secondary, t.highlight, w, false, false),
        tui::text::space_between_line("Last Update", last_update, t.secondary, t.highlight, w, false, false),
    };
    view.render_widget(tui::Paragraph(tui::Text(std::move(lines))), body);
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, pane, scroll, t);

    // The hint shows only while the feed list has the focus; its action follows the subscription
    // state.
    if (!items_focused) {
        std::string text = std::string(app.state.feeds_active ? "[Enter] Unsubscribe" : "[Enter] Subscribe") +
                           "  [←/→] Browse Updates";
        hint(frame.buffer(), Rect{li.x, static_cast<std::uint16_t>(li.y + li.height - 1), li.width, 1}, text, app);
    }
}

void item_card(tui::scroll::ScrollView& view, const app::App& app, Rect card, const app::NewsItemCompact& item,
               bool selected, tui::Color card_fill) {
    const auto& t = app.theme;
    tui::Block cb = card_block(card_fill, selected ? t.primary : card_fill);
    view.render_widget(cb, card);
    const Rect ci = cb.inner(card);
    // Too small a card keeps just its frame.
    if (ci.height < 3 || ci.width < 8) return;
    const Rect body = shifted(ci, 1, 0, 2, 0);
    // A source and category row, a separator, five headline rows, a blank row and the timestamp: 9
    // rows, which fills the inner area of an 11-row card.
    auto rows = tui::Layout::vertical({Constraint::length(1), Constraint::length(1), Constraint::length(5),
                                       Constraint::length(1), Constraint::length(1)})
                    .split(body);
    view.render_widget(tui::Paragraph(tui::Text(tui::text::space_between_line(item.source, item.category, t.accent,
                                                                              t.muted, body.width, true, false))),
                       rows[0]);
    view.render_widget(tui::Paragraph(tui::Text(tui::text::separator_line(body.width, t))), rows[1]);
    view.render_widget(
        tui::Paragraph(tui::Text(Line(tui::text::truncate_to_lines(item.headline, body.width, 5), fg(t.text).bold())))
            .wrap(tui::Wrap{true}),
        rows[2]);
    if (item.timestamp != 0)
        view.render_widget(tui::Paragraph(tui::Text(Line(tui::format::format_timestamp(item.timestamp), fg(t.muted)))),
                           rows[4]);
}

void item_column(tui::Frame& frame, app::App& app, Rect column, tui::Color card_fill) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    const bool items_focused = app.feeds_items_focused;
    tui::Block block = column_block(app, items_focused);
    const Rect ri = block.inner(column);
    block.render(column, buf);
    if (ri.height < 6 || ri.width < 10) return;

    const auto& news = app.state.news_items;
    const std::size_t n = news.size();
    const std::string heading = n > 0 ? "Feed Updates (" + std::to_string(n) + ")" : "Feed Updates";
    tui::Paragraph(tui::Text(std::vector<Line>{Line(heading, fg(t.text).bold()), Line(""),
                                               tui::text::separator_line(sat_sub(ri.width, 4), t)}))
        .render(shifted(Rect{ri.x, ri.y, ri.width, 5}, 2, 1, 4, 1), buf);
    // With fewer than 7 inner rows only the heading shows.
    if (ri.height < 7) return;
    // The list starts below the 5 heading rows and leaves the last row for the hint.
    const Rect list = shifted(ri, 2, 5, 4, 6);

    if (n == 0) {
        Line(app.state.feeds_active ? "No news items yet. Waiting for data..."
                                    : "Subscribe to a feed to view its content.",
             fg(t.muted))
            .render(Rect{list.x, list.y, list.width, 1}, buf);
        return;
    }

    // The selection is clamped so a list that has shrunk still marks its last card.
    const std::size_t selected = std::min(app.news_selected, n - 1);
    // 12 rows per item, less the last gap row: 3 items give 35 rows.
    const std::uint16_t content = tui::clamp_u16(12 * n - 1);
    auto& scroll = app.news_scroll;
    tui::scroll::fit(scroll, content, list.height);
    if (content > scroll.viewport_height)
        app.scroll_regions.push_back({column.x, column.y, column.width, column.height, 5});
    auto view = tui::scroll::ScrollView::begin(list, content, scroll, t.mantle);
    const Rect c = view.content_area();
    // Only the cards that meet the window are laid out; the others would be dropped.
    const std::size_t first = scroll.offset / 12;
    const std::size_t last = (std::size_t{scroll.offset} + list.height) / 12;
    for (std::size_t i = first; i < n && i <= last; ++i) {
        const std::size_t top = 12 * i;
        // Card rows are 16-bit, so cards below row 65535 are not laid out.
        if (top > 0xFFFF) break;
        item_card(view, app, Rect::make(c.x, static_cast<std::uint16_t>(top), c.width, 11), news[i],
                  items_focused && i == selected, card_fill);
    }
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, list, scroll, t);

    if (items_focused)
        hint(buf, Rect{ri.x, static_cast<std::uint16_t>(ri.y + ri.height - 1), ri.width, 1},
             "[Enter] View Details  [←] Back", app);
}

void article_modal(tui::Frame& frame, const app::App& app) {
    const auto& t = app.theme;
    const auto& news = app.state.news_items;
    // The caller opens this only with at least one item, and the selection is clamped to the last
    // item.
    const auto& item = news[std::min(app.news_selected, news.size() - 1)];
    const Rect inner = popup(frame, app, "Article Details", 70, 18);
    auto& buf = frame.buffer();
    // Rows: headline (2), gap, meta line, link, gap, summary (the rest, at least 2) and the hint
    // row.
    auto rows =
        tui::Layout::vertical({Constraint::length(2), Constraint::length(1), Constraint::length(1),
                               Constraint::length(1), Constraint::length(1), Constraint::min(2), Constraint::length(1)})
            .split(inner);
    tui::Paragraph(tui::Text(Line(item.headline, fg(t.text).bold())))
        .wrap(tui::Wrap{true})
        .render(shifted(rows[0], 2, 0, 4, 0), buf);
    Line meta;
    meta.spans.emplace_back("  ");
    meta.spans.emplace_back(item.source, fg(t.accent));
    meta.spans.emplace_back("  ");
    meta.spans.emplace_back(item.category, fg(t.muted).add(tui::Modifier::Italic));
    meta.spans.emplace_back("  ");
    meta.spans.emplace_back(item.timestamp != 0 ? tui::format::format_timestamp(item.timestamp) : std::string(),
                            fg(t.dim));
    tui::Paragraph(tui::Text(meta)).render(rows[2], buf);
    tui::Paragraph(tui::Text(Line("  " + (item.link ? *item.link : std::string("<no link>")), fg(t.muted))))
        .render(rows[3], buf);
    tui::Paragraph(tui::Text(Line(item.summary, fg(t.text))))
        .wrap(tui::Wrap{true})
        .render(shifted(rows[5], 2, 0, 4, 0), buf);
    // The open-in-browser key is offered only when the item has a link.
    hint(buf, rows[6], item.link ? "[Enter] Open in Browser  [Esc] Close" : "[Esc] Close", app);
}

}  // namespace

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    // Cards take the theme background, or crust when the theme has none.
    const tui::Color card_fill = t.background.value_or(t.crust);
    // One column in on each side and one row down, with the bottom edge unchanged; the two columns
    // take half each with a 2-column gap.
    const Rect inner = shifted(area, 1, 1, 2, 1);
    auto cols = tui::Layout::horizontal({Constraint::percentage(50), Constraint::length(2), Constraint::percentage(50)})
                    .split(inner);
    feed_list(frame, app, cols[0], card_fill);
    item_column(frame, app, cols[2], card_fill);
    // The article pop-up also needs at least one item, since `article_modal` indexes the list.
    if (app.news_detail_open && !app.state.news_items.empty()) article_modal(frame, app);
}

}  // namespace vantelle::views::feeds
