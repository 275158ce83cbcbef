// Personas view: persona cards, three to a row.
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "views/center.hpp"

namespace vantelle::views::personas {

namespace tui = quorral_utils::tui;
using tui::Line;
using tui::Rect;
using tui::sat_sub;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
    return std::string(s.substr(0, tui::unicode::char_to_byte(s, n)));
}

}  // namespace

void render_card_content(tui::Buffer& buf, const app::App& app, Rect area, const app::PersonaEntry& p) {
    if (area.width < 6 || area.height < 3) return;
    const auto& t = app.theme;
    const std::uint16_t w = sat_sub(area.width, 2);
    std::string model = p.model;
    if (tui::unicode::char_count(model) > w) model = first_chars(model, w - 1u) + "…";
    std::vector<Line> lines{
        Line(p.name, fg(t.accent).bold()),
        tui::text::separator_line(w, t),
        Line(p.is_simple_chat ? "Chat" : "Persona", fg(t.muted)),
        Line(model, fg(t.dim)),
        tui::text::space_between_line("Turns", tui::format::format_number(p.turn_count), t.muted, t.highlight, w, false,
                                      false),
        tui::text::space_between_line("Active", tui::format::format_timestamp(p.last_active_at), t.muted, t.dim, w,
                                      false, false),
    };
    tui::Paragraph(tui::Text(std::move(lines)))
        .render(Rect{static_cast<std::uint16_t>(area.x + 1), area.y, w, area.height}, buf);
}

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    const std::uint16_t x = area.x, y = area.y, w = area.width, h = area.height;
    if (h == 0) return;
    Line("PERSONAS", fg(t.secondary)).render(Rect{static_cast<std::uint16_t>(x + 2), y, sat_sub(w, 2), 1}, buf);
    const auto& personas = app.personas_view.personas;
    const Rect below{x, static_cast<std::uint16_t>(y + 1), w, sat_sub(h, 1)};

    if (personas.empty()) {
        std::vector<Line> lines{
            Line(""),
            Line("  No personas", fg(t.muted)),
            Line(""),
            Line("  Create and manage personas via the Vantelle Telegram bot.", fg(t.dim)),
            Line(""),
            Line("  Personas are AI companions with persistent memory and", fg(t.dim)),
            Line("  evolving relationships. Billed per token to your credits.", fg(t.dim)),
        };
        tui::Paragraph(tui::Text(std::move(lines))).render(below, buf);
        return;
    }

    const std::uint16_t card_w = sat_sub(w, 8) / 3;
    const std::size_t grid_rows = (personas.size() + 2) / 3;
    const std::uint16_t content = tui::clamp_u16(9 * grid_rows - 1);
    auto& scroll = app.personas_view.scroll;
    tui::scroll::fit(scroll, content, sat_sub(h, 2));
    if (content > scroll.viewport_height)
        app.scroll_regions.push_back({below.x, below.y, below.width, below.height, 25});

    const Rect pane{static_cast<std::uint16_t>(x + 2), static_cast<std::uint16_t>(y + 2), sat_sub(w, 4), sat_sub(h, 2)};
    auto view = tui::scroll::ScrollView::begin(pane, content, scroll, t.background);
    const Rect c = view.content_area();
    const std::size_t selected = std::min(app.personas_view.selected, personas.size() - 1);
    // Only the grid rows that meet the window are drawn: the rest would be dropped anyway.
    const std::size_t first_row = scroll.offset / 9;
    const std::size_t last_row = (std::size_t{scroll.offset} + pane.height) / 9;
    for (std::size_t i = first_row * 3; i < personas.size() && i / 3 <= last_row; ++i) {
        const Rect card =
            Rect::make(tui::clamp_u16(c.x + (i % 3) * (card_w + 2u)), tui::clamp_u16(9 * (i / 3)), card_w, 8);
        tui::Block block = tui::Block().style(Style{}.with_bg(t.mantle));
        if (i == selected)
            block = tui::Block::bordered()
                        .border_type(tui::BorderType::Rounded)
                        .border_style(fg(t.primary))
                        .style(Style{}.with_bg(t.mantle));
        view.render_widget(block, card);
        render_card_content(view.buffer(), app, card.inner({1, 1}), personas[i]);
    }
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, below, scroll, t);
}

}  // namespace vantelle::views::personas
