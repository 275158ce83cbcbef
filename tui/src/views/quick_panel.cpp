// The quick panel: a framed column with the Wallet, Feeds and Domains pages.
#include "quorral_utils/tui/block.hpp"
#include "views/center.hpp"

namespace vantelle::quick_panel {

namespace tui = quorral_utils::tui;

void render(tui::Frame& frame, app::App& app, tui::Rect area) {
    const auto& t = app.theme;
    tui::Block block = tui::Block::bordered().border_style(
        tui::Style{}.with_fg(app.focus == app::FocusPanel::QuickPanel ? t.primary : t.mantle));
    if (t.background) block.style(tui::Style{}.with_bg(t.mantle));
    block.render(area, frame.buffer());
}

}  // namespace vantelle::quick_panel
