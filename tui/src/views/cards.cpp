/*
 * Parses the server's decimal texts and lays out scrolled grids of cards. Card i sits at content
 * row pitch*(i/columns) and at column offset (i%columns)*(card_w+2). keep_card_in_view and grid
 * both rely on this placement, so a change to one has to be made in the other too. grid fits the
 * scroll state to the content and registers a wheel region when the content overflows. It then
 * draws only the cards that meet the shown rows into a ScrollView, finishes that onto the frame
 * and adds the scrollbar.
 */
#include "views/cards.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/scroll.hpp"

namespace vantelle::views::cards {

double parse_amount(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must parse as a finite number, so "12.5" gives 12.5 while "12.5x", "", "+3"
    // and "inf" all give 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
    return v;
}

std::string dollars(std::string_view text) { return "$" + quorral_utils::money::format_dollars(parse_amount(text)); }

void keep_card_in_view(app::Scroll& s, std::size_t index, std::size_t columns, std::uint16_t pitch) {
    // For example, index 5 with 2 columns and pitch 7 is in row 2, so top is 14 and bottom is 20.
    // The multiplication is done in 64 bits and clamped to the 16-bit range.
    const std::uint64_t top64 = std::uint64_t{pitch} * (index / columns);
    const auto top = static_cast<std::uint16_t>(std::min<std::uint64_t>(top64, 0xFFFF));
    const std::uint16_t bottom = add(top, static_cast<std::uint16_t>(pitch - 1));
    if (top < s.offset) s.offset = top;
    // Scrolls up first when the card starts above the view, and otherwise down just far enough
    // that bottom is no longer past offset + viewport_height.
    if (bottom > add(s.offset, s.viewport_height)) s.offset = sub(bottom, s.viewport_height);
    // Keeps the offset within the content's range after either move.
    s.offset = std::min(s.offset, s.max_offset());
}

void grid(tui::Frame& frame, app::App& app, tui::Rect region, app::Scroll& scroll, std::size_t count,
          std::size_t selected, const GridLook& look, const CardContent& content) {
    // Returning early on an empty grid keeps count - 1 below from wrapping.
    if (count == 0) return;
    const auto cols = static_cast<std::uint16_t>(look.columns);
    const tui::Rect pane{add(region.x, 2), add(region.y, 1), sub(region.width, 4), sub(region.height, 1)};
    // The card width is the pane less two columns per gap, split evenly: a pane 80 wide with 2
    // columns gives (80-2)/2 = 39.
    const std::uint16_t card_w = sub(pane.width, static_cast<std::uint16_t>(2 * (cols - 1))) / cols;
    const std::uint64_t grid_rows = (count + cols - 1) / cols;
    // The last row has no blank row after it. For example, 5 cards in 2 columns with pitch 7 make
    // 3 rows, so the content is 3*7-1 = 20 rows high.
    const auto content_h = static_cast<std::uint16_t>(std::min<std::uint64_t>(grid_rows * look.pitch - 1, 0xFFFF));
    tui::scroll::fit(scroll, content_h, pane.height);
    // The wheel region covers the whole region, but it is registered only when the content is
    // taller than the viewport.
    if (content_h > scroll.viewport_height)
        app.scroll_regions.push_back({region.x, region.y, region.width, region.height, look.scroll_target});

    const auto& t = app.theme;
    auto view = tui::scroll::ScrollView::begin(pane, content_h, scroll, t.background);
    // An out-of-range selection is clamped to the last card.
    selected = std::min(selected, count - 1);
    const std::uint16_t left = view.content_area().x;
    const auto card_h = static_cast<std::uint16_t>(look.pitch - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t top = std::uint64_t{look.pitch} * (i / cols);
        tui::Rect card{add(left, static_cast<std::uint16_t>((i % cols) * (card_w + 2))),
                       static_cast<std::uint16_t>(std::min<std::uint64_t>(top, 0xFFFF)), card_w, card_h};
        // Cards outside the shown rows cost nothing: the surface keeps only those rows.
        if (card.y >= add(view.offset(), view.viewport().height) || add(card.y, card.height) <= view.offset()) continue;
        tui::Block block = tui::Block().style(bg(look.card_bg));
        if (i == selected) {
            block.borders(tui::Borders::All).border_style(fg(t.primary));
            if (look.rounded) block.border_type(tui::BorderType::Rounded);
        }
        view.render_widget(block, card);
        const tui::Rect inner{add(card.x, 1), add(card.y, 1), sub(card_w, 2), sub(card_h, 2)};
        // Content is drawn only when the inner area meets the buffer, so cards that are only
        // partly shown still get their content.
        if (!inner.intersection(view.buffer().area()).is_empty()) content(view.buffer(), inner, i);
    }
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, region, scroll, t);
}

}  // namespace vantelle::views::cards
