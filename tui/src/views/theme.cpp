// Theme editor: the fourteen colour fields with swatches between Load Theme and Save Theme.
#include <fmt/format.h>

#include "quorral_utils/tui/button.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::views::theme {

namespace tui = quorral_utils::tui;
using tui::Line;
using tui::Rect;
using tui::sat_sub;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// Rows in the scrolled pane: the header on row 0, Load Theme on rows 2–4, fourteen three-row
// fields from row 5 (the last starts at 5 + 3·13 = 44 and ends on 47), and Save Theme on rows
// 48–50, which makes 51.
constexpr std::uint16_t kContent = 51;
// Label k names tv.fields[k], so this order has to match the order of the field states.
constexpr std::array<std::string_view, 14> kLabels{"Background", "Primary", "Secondary", "Success", "Error",
                                                   "Warning",    "Muted",   "Surface",   "Accent",  "Text",
                                                   "Highlight",  "Dim",     "Mantle",    "Crust"};

// A button is drawn in surface colour normally and in secondary colour when selected, with its
// label in the text colour.
tui::button::Button button(const app::App& app, std::string label, bool selected) {
    const auto& t = app.theme;
    return tui::button::Button{fg(t.surface), fg(t.secondary), fg(t.text), std::move(label), selected};
}

}  // namespace

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& tv = app.theme_view;
    scrolled_pane(frame, app, area, kContent, tv.scroll, 10, t.background, [&](tui::scroll::ScrollView& view) {
        const Rect c = view.content_area();
        const std::uint16_t x = c.x, w = c.width;

        const std::string& active = app.state.settings.active_theme;
        Line header;
        header.spans.emplace_back("  Theme", fg(t.text).bold());
        // An empty active_theme is shown as "(default)".
        header.spans.emplace_back("  (" + (active.empty() ? std::string("default") : active) + ")", fg(t.accent));
        header.spans.emplace_back("  [Esc] Back", fg(t.dim));
        view.render_widget(header, Rect{x, 0, w, 1});

        // At most 20 columns wide, and narrower when the content area is under 22 columns, so it
        // keeps a 2-column left margin.
        const std::uint16_t button_w = std::min<std::uint16_t>(20, sat_sub(w, 2));
        const auto button_x = static_cast<std::uint16_t>(x + 2);
        // tv.row 0 highlights Load Theme and tv.row 15 highlights Save Theme; rows 1 to 14 fall
        // between them.
        view.render_widget(button(app, "Load Theme", tv.row == 0), Rect{button_x, 2, button_w, 3});

        // A single look is shared by all fourteen boxes; each box draws from its own state in
        // tv.fields.
        const tui::input::TextInput field = cards::text_input(t, "");
        for (std::size_t k = 0; k < kLabels.size(); ++k) {
            // Each field takes three rows, e.g. k = 2 starts at row 11, and its label sits on the
            // middle row, top + 1.
            const auto top = static_cast<std::uint16_t>(5 + 3 * k);
            // The swatch shows the colour as typed, dark grey while it is no colour.
            const tui::Color swatch = tui::theme::parse_hex_color(tv.fields[k].value, tui::Color::DarkGray);
            Line label;
            label.spans.emplace_back("  ");
            label.spans.emplace_back("██", fg(swatch));
            label.spans.emplace_back(" ");
            label.spans.emplace_back(fmt::format("{:<12}", kLabels[k]), fg(t.secondary));
            // 17 columns = 2 spaces + a 2-cell swatch + 1 space + a label padded to 12.
            view.render_widget(label, Rect{x, static_cast<std::uint16_t>(top + 1), std::min<std::uint16_t>(w, 17), 1});
            // The input box starts at column 17 and is drawn only if at least one column is left
            // there, at most 28 wide.
            if (w >= 18) {
                const Rect box{static_cast<std::uint16_t>(x + 17), top,
                               std::min<std::uint16_t>(static_cast<std::uint16_t>(w - 17), 28), 3};
                view.render_stateful_widget(field, box, tv.fields[k]);
            }
        }
        view.render_widget(button(app, "Save Theme", tv.row == 15), Rect{button_x, 48, button_w, 3});
    });
}

}  // namespace vantelle::views::theme
