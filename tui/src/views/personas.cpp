// Personas view: persona cards, three to a row.
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "views/cards.hpp"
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
    // Converts the character count to a byte offset before cutting, so the substring ends on a
    // character boundary rather than inside a multi-byte character.
    return std::string(s.substr(0, tui::unicode::char_to_byte(s, n)));
}

}  // namespace

void render_card_content(tui::Buffer& buf, const app::App& app, Rect area, const app::PersonaEntry& p) {
    // Cards narrower than 6 columns or shorter than 3 rows stay blank; the guard also keeps w at 4
    // or more, so w - 1 below cannot wrap.
    if (area.width < 6 || area.height < 3) return;
    const auto& t = app.theme;
    // One column is kept free on each side: the text starts at area.x + 1 and is w wide.
    const std::uint16_t w = sat_sub(area.width, 2);
    std::string model = p.model;
    // A model longer than w characters is cut to w - 1 characters plus the ellipsis, so the line
    // is exactly w wide; e.g. w = 10 and a 14-character model show 9 characters and "…".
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
    // With zero height nothing is drawn; with one row only the heading fits and below gets height
    // 0.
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

    // The callback receives each card's inner area and an index into personas, which is why the
    // count passed is personas.size(); selection and scroll state live in app.personas_view.
    cards::grid(frame, app, below, app.personas_view.scroll, personas.size(), app.personas_view.selected,
                cards::GridLook{.columns = 3, .pitch = 9, .scroll_target = 25, .card_bg = t.mantle, .rounded = true},
                [&](tui::Buffer& b, Rect inner, std::size_t i) { render_card_content(b, app, inner, personas[i]); });
}

}  // namespace vantelle::views::personas
