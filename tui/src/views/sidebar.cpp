/*
 * Draws the left navigation column: a bordered frame whose inside scrolls over one box per entry
 * of input::kSidebarOrder. The current view is drawn as a filled primary strip, and the keyboard
 * cursor gets a secondary rounded border only while the sidebar has focus. On each frame the
 * scroll state is fitted to kContentHeight, and a wheel region with id 0 is registered when the
 * list does not fit.
 */
#include "views/sidebar.hpp"

#include "input/input.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"

namespace vantelle::sidebar {

namespace tui = quorral_utils::tui;
using tui::Line;
using tui::Rect;
using tui::Style;

namespace {

// Labels every View enumerator; a value outside them gets an empty label.
std::string_view label(app::View v) {
    switch (v) {
        case app::View::Dashboard: return "Dashboard";
        case app::View::Wallet: return "Wallet";
        case app::View::Models: return "Models";
        case app::View::ApiKeys: return "API Keys";
        case app::View::Feeds: return "Feeds";
        case app::View::Domains: return "Domains";
        case app::View::Personas: return "Personas";
        case app::View::Metrics: return "Metrics";
        case app::View::Settings: return "Settings";
    }
    return "";
}

}  // namespace

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    const bool focused = app.focus == app::FocusPanel::Sidebar;
    std::optional<tui::Color> fill;
    if (t.background) fill = t.mantle;

    tui::Block outer = tui::Block::bordered().border_style(Style{}.with_fg(focused ? t.primary : t.mantle));
    if (fill) outer.style(Style{}.with_bg(*fill));
    Rect inner = outer.inner(area);
    outer.render(area, frame.buffer());

    tui::scroll::fit(app.sidebar_scroll, kContentHeight, inner.height);
    // The wheel region covers the whole column, border included, and is added only when fewer than
    // 36 inner rows are available.
    if (inner.height < kContentHeight) app.scroll_regions.push_back({area.x, area.y, area.width, area.height, 0});
    if (inner.is_empty()) return;

    auto view = tui::scroll::ScrollView::begin(inner, kContentHeight, app.sidebar_scroll, fill);
    const Rect content = view.content_area();
    for (std::size_t i = 0; i < input::kSidebarOrder.size(); ++i) {
        const app::View v = input::kSidebarOrder[i];
        // Entry i takes a blank row and then rows 4i + 1 to 4i + 3; e.g. the ninth entry, i = 8,
        // ends at row 35, the last of kContentHeight.
        const auto y = static_cast<std::uint16_t>(content.y + 4 * i + 1);
        Rect box{content.x, y, content.width, 3};
        // The current view gets no cursor styling, so a cursor resting on it shows nothing extra.
        if (v == app.view) {
            view.render_widget(tui::Block().style(Style{}.with_bg(t.primary)), box);
            view.render_widget(tui::Paragraph(tui::Text(std::vector<Line>{Line(
                                   "  " + std::string(label(v)), Style{}.with_fg(t.crust).with_bg(t.primary).bold())})),
                               Rect{box.x, static_cast<std::uint16_t>(y + 1), box.width, 1});
            continue;
        }
        const bool cursor = focused && i == app.sidebar_selected;
        Style text = cursor ? Style{}.with_fg(t.secondary).bold() : Style{}.with_fg(t.text);
        view.render_widget(tui::Paragraph(tui::Text(std::vector<Line>{Line(" " + std::string(label(v)), text)}))
                               .block(tui::Block::bordered()
                                          .border_type(tui::BorderType::Rounded)
                                          .border_style(Style{}.with_fg(cursor ? t.secondary : t.surface))),
                           box);
    }
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, inner, app.sidebar_scroll, t);
}

}  // namespace vantelle::sidebar
