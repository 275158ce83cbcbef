// Small drawing helpers shared by the card-grid views (API keys, domains, models)
// and the summary pages (dashboard, quick panel).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/text.hpp"
#include "views/parts.hpp"

namespace vantelle::views::cards {

namespace tui = quorral_utils::tui;

inline tui::Style fg(tui::Color c) { return tui::Style{}.with_fg(c); }
inline tui::Style fg_bold(tui::Color c) { return tui::Style{}.with_fg(c).bold(); }
inline tui::Style bg(tui::Color c) { return tui::Style{}.with_bg(c); }
inline std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return tui::sat_sub(a, b); }
inline std::uint16_t add(std::uint16_t a, std::uint16_t b) { return tui::sat_add(a, b); }

// Lines drawn as one paragraph, cut at the right edge.
inline void lines(tui::Buffer& buf, tui::Rect area, std::vector<tui::Line> l,
                  tui::Alignment align = tui::Alignment::Left) {
    if (area.is_empty()) return;
    tui::Paragraph(tui::Text(std::move(l))).alignment(align).render(area, buf);
}
inline void line(tui::Buffer& buf, tui::Rect area, tui::Line l) { lines(buf, area, {std::move(l)}); }

// A view's own heading in capitals, two columns in.
inline void heading(tui::Buffer& buf, tui::Rect area, std::string_view text, const tui::theme::Theme& t) {
    line(buf,
         tui::Rect{add(area.x, 2), area.y, sub(area.width, 2), area.height > 0 ? std::uint16_t{1} : std::uint16_t{0}},
         tui::Line(std::string(text), fg(t.secondary)));
}

// A filled rectangle without border.
inline void fill(tui::Buffer& buf, tui::Rect area, tui::Color c) { tui::Block().style(bg(c)).render(area, buf); }

// The inner area split into rows of fixed heights and the rest.
inline std::vector<tui::Rect> rows(tui::Rect inner, std::initializer_list<std::uint16_t> heights) {
    std::vector<tui::Constraint> c;
    for (auto h : heights) c.push_back(tui::Constraint::length(h));
    c.push_back(tui::Constraint::min(0));
    return tui::Layout::vertical(std::move(c)).split(inner);
}

// A row inset by two columns on each side.
inline tui::Rect inset2(tui::Rect r) { return tui::Rect{add(r.x, 2), r.y, sub(r.width, 4), r.height}; }

// A pop-up's text field: the common field look, its title in the border's colour.
inline tui::input::TextInput text_input(const tui::theme::Theme& t, std::string title) {
    tui::input::TextInput f;
    static_cast<tui::input::InputLook&>(f) = field_look(t, std::move(title));
    f.title_color.reset();
    f.box_color = t.text;
    return f;
}

// A pop-up's key hint, centred in its row.
inline void modal_hint(tui::Buffer& buf, tui::Rect row, std::string_view text, tui::Color keys, tui::Color rest) {
    if (row.height == 0) return;
    lines(buf, tui::Rect{row.x, row.y, row.width, 1}, {tui::text::help_line(text, keys, rest)}, tui::Alignment::Center);
}

// A decimal text as a number; 0 when it does not read as one.
double parse_amount(std::string_view text);

// "$" and format_dollars of a decimal text (0 when it does not parse).
std::string dollars(std::string_view text);

// The card-grid rule that keeps card `index` in view: rows of `pitch`, cards pitch - 1 high.
void keep_card_in_view(app::Scroll& scroll, std::size_t index, std::size_t columns, std::uint16_t pitch);

// The look of a scrolled grid of cards. Cards are `pitch - 1` rows high with one
// blank row and two blank columns between them.
struct GridLook {
    std::size_t columns = 2;
    std::uint16_t pitch = 7;
    std::uint8_t scroll_target = 0;  // wheel target while the grid overflows
    tui::Color card_bg;
    bool rounded = false;  // border of the selected card
};

// Fills a card's inner area (the card less one cell on each side).
using CardContent = std::function<void(tui::Buffer&, tui::Rect, std::size_t)>;

// `count` cards in a scrolled pane one row below the top of `region` and two
// columns in; the scrollbar and wheel region cover `region`. Only the cards that
// meet the shown rows are drawn.
void grid(tui::Frame& frame, app::App& app, tui::Rect region, app::Scroll& scroll, std::size_t count,
          std::size_t selected, const GridLook& look, const CardContent& content);

}  // namespace vantelle::views::cards
