// Drawing pieces the sign-in screens, the pop-ups and the views share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/styled_text.hpp"

namespace vantelle::views {

namespace tui = quorral_utils::tui;

// The colours every form field uses: frame surface, secondary when its row is
// selected, primary while edited; title text, value and cursor secondary, placeholder dim.
tui::input::InputLook field_look(const tui::theme::Theme& t, std::string title);

// A fixed-size pop-up on the whole frame: mantle fill, primary border; returns the inner area.
tui::Rect popup(tui::Frame& frame, const app::App& app, std::string title, std::uint16_t w, std::uint16_t h);

// Lines centred in the area.
void centered_lines(tui::Buffer& buf, tui::Rect area, std::vector<tui::Line> lines);

// A scrolled pane as every pane draws it: fits the record, records the wheel region
// when the content overflows, draws the content at content coordinates through a
// ScrollView filled with `fill`, then the scrollbar.
template <class Draw>
void scrolled_pane(tui::Frame& frame, app::App& app, tui::Rect pane, std::uint16_t content, app::Scroll& scroll,
                   std::uint8_t target, std::optional<tui::Color> fill, Draw&& draw) {
    tui::scroll::fit(scroll, content, pane.height);
    if (pane.height < content) app.scroll_regions.push_back({pane.x, pane.y, pane.width, pane.height, target});
    auto view = tui::scroll::ScrollView::begin(pane, content, scroll, fill);
    std::forward<Draw>(draw)(view);
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, pane, scroll, app.theme);
}

}  // namespace vantelle::views
