// Settings view: accounts, blockchain, display and security sections and the Save button.
#include "app/version.hpp"
#include "quorral_utils/tui/button.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "views/center.hpp"
#include "views/parts.hpp"

namespace vantelle::views::settings {

namespace tui = quorral_utils::tui;
using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::sat_sub;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// Unselected buttons use secondary for the third style; selection both switches it to the accent
// and is passed in as the button's flag.
tui::button::Button button(const app::App& app, std::string label, bool selected, tui::Color accent) {
    const auto& t = app.theme;
    return tui::button::Button{fg(t.muted), fg(accent), fg(selected ? accent : t.secondary), std::move(label),
                               selected};
}

// The common field look with the title muted.
template <class Look>
Look field_look(const app::App& app, std::string title) {
    Look l;
    // Assigns only the InputLook part of Look, so fields that Look adds keep their defaults; the
    // title colour is then set over the shared look.
    static_cast<tui::input::InputLook&>(l) = views::field_look(app.theme, std::move(title));
    l.title_color = app.theme.muted;
    return l;
}

}  // namespace

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& sv = app.settings_view;
    constexpr std::uint16_t kContent = app::SettingsLayout::kContentHeight;
    scrolled_pane(frame, app, area, kContent, sv.scroll, 9, t.background, [&](tui::scroll::ScrollView& view) {
        const Rect c = view.content_area();
        // Records the width laid out this frame; the block tops below come from the same width.
        sv.content_width = c.width;
        const app::SettingsLayout layout = app::settings_layout(c.width);
        // Block i runs from block_top[i] to block_top[i + 1], so the layout needs a top past every
        // index used here, up to 24 for the version line, and the tops must ascend for the heights
        // to be right.
        auto block = [&](std::size_t i) {
            return Rect{c.x, layout.block_top[i], c.width,
                        static_cast<std::uint16_t>(layout.block_top[i + 1] - layout.block_top[i])};
        };
        auto line = [&](std::size_t i, Line l) { view.render_widget(l, block(i)); };
        auto heading = [&](std::size_t i, std::string name) { line(i, Line("  " + name, fg(t.muted).bold())); };
        auto separator = [&](std::size_t i) { line(i, tui::text::separator_line(c.width, t)); };
        // Row numbers used below: 0 Log Out, 1 to 3 the text fields, 5 Configure Theme, 6 and 7
        // the seed buttons, 8 Save; the network select is not tied to any row here.
        const std::size_t row = sv.row;
        // Log Out, Configure Theme and Save fill 40 % of their strip.
        auto wide_button = [&](std::size_t i, std::string label, std::size_t r, tui::Color accent) {
            auto parts = tui::Layout::horizontal({Constraint::percentage(40), Constraint::min(0)}).split(block(i));
            view.render_widget(button(app, std::move(label), row == r, accent), parts[0]);
        };

        // The warning row appears only while the view reports changes; otherwise block 0 stays
        // empty.
        if (sv.is_changed()) line(0, Line("  ● Unsaved changes. Press Save to apply.", fg(t.error).bold()));
        heading(1, "Accounts");
        separator(2);
        wide_button(3, "Log Out", 0, t.error);
        heading(5, "Blockchain");
        separator(6);

        // Focus is reassigned from row on every frame, so at most one text field shows as focused.
        sv.rpc_url_input.focused = row == 1;
        sv.erc20_gas_input.focused = row == 2;
        sv.native_gas_input.focused = row == 3;
        auto field_area = [&](std::size_t i) {
            Rect r = block(i);
            // Fields are inset two columns from each side of their block.
            return Rect{static_cast<std::uint16_t>(r.x + 2), r.y, sat_sub(r.width, 4), r.height};
        };
        view.render_stateful_widget(field_look<tui::input::LabeledInput>(app, "Custom RPC URL"), field_area(7),
                                    sv.rpc_url_input);
        view.render_stateful_widget(field_look<tui::input::LabeledInput>(app, "ERC20 Gas Limit"), field_area(8),
                                    sv.erc20_gas_input);
        view.render_stateful_widget(field_look<tui::input::LabeledInput>(app, "Native Gas Limit"), field_area(9),
                                    sv.native_gas_input);
        auto network = field_look<tui::input::SelectInput>(app, " Network ");
        network.box_color = t.text;
        view.render_stateful_widget(network, field_area(10), sv.network);

        heading(12, "Display");
        separator(13);
        wide_button(14, "Configure Theme", 5, t.primary);
        heading(16, "Security");
        separator(17);
        const Rect seeds = block(18);
        // With a 3-row strip both seed buttons sit side by side: a 2-column indent, a 20-wide
        // button, a 2-column gap and the second button. Otherwise they stack as 3 rows, a blank
        // row and 3 rows, each 20 wide after a 2-column indent.
        if (layout.seed_height == 3) {
            auto parts = tui::Layout::horizontal({Constraint::length(2), Constraint::length(20), Constraint::length(2),
                                                  Constraint::length(20), Constraint::min(0)})
                             .split(seeds);
            view.render_widget(button(app, "Import Seed", row == 6, t.primary), parts[1]);
            view.render_widget(button(app, "Export Seed", row == 7, t.primary), parts[3]);
        } else {
            auto halves = tui::Layout::vertical({Constraint::length(3), Constraint::length(1), Constraint::length(3)})
                              .split(seeds);
            auto place = [](Rect strip) {
                return tui::Layout::horizontal({Constraint::length(2), Constraint::length(20), Constraint::min(0)})
                    .split(strip)[1];
            };
            view.render_widget(button(app, "Import Seed", row == 6, t.primary), place(halves[0]));
            view.render_widget(button(app, "Export Seed", row == 7, t.primary), place(halves[2]));
        }
        separator(20);
        wide_button(21, "Save", 8, t.primary);
        line(23, Line(std::string("  Vantelle v") + kVersion + " beta", fg(t.dim)));
    });
}

}  // namespace vantelle::views::settings
