/*
 * Chooses the key-hint string that fits the current focus, editing state, view and wallet panel,
 * then draws it centred across the one-row footer area. hint_text only reads the App and is the
 * single source of the text that render passes to the help-line helper.
 */
#include "views/footer.hpp"

#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/text.hpp"

namespace vantelle::footer {

namespace tui = quorral_utils::tui;
using app::View;
using app::WalletPanel;

// The checks run from most to least specific. An active text field wins over everything else, then
// sidebar focus, then any other non-center panel. Only with the center panel focused does the
// current view pick the text. Every return is a string literal, so the returned view never
// dangles.
std::string_view hint_text(const app::App& app) {
    if (app.text_field_active()) return "[Enter] Confirm  [Esc] Stop editing  [Tab] Next panel";
    if (app.focus == app::FocusPanel::Sidebar) return "[↑/↓] Navigate  [Enter] Select view  [Tab] Next panel  [q] Quit";
    // Any focus that is neither Sidebar nor Center, such as the quick panel, gets the same
    // scrolling hint.
    if (app.focus != app::FocusPanel::Center) return "[↑/↓] Scroll  [←/→] Cycle panels  [Tab] Next panel  [q] Quit";
    switch (app.view) {
        case View::Dashboard: return "[Tab] Next panel  [q] Quit";
        case View::Wallet:
            switch (app.wallet_view.panel) {
                case WalletPanel::Overview:
                    // With an external address, the overview offers only copying and scrolling,
                    // not the buy, send, refund and new actions.
                    if (app.external_address) return "[c] Copy Address  [↑/↓] Scroll  [q] Quit";
                    return "[b] Buy  [s] Send  [r] Refund  [n] New  [c] Copy  [←/→] Panel  [↑/↓] Action  [Enter] Go";
                case WalletPanel::NewAgentWallet: return "[↑/↓] Navigate  [Enter] Edit/Select  [Esc] Cancel";
                case WalletPanel::Send:
                case WalletPanel::BuyCredits: return "[↑/↓] Fields  [←/→] Token  [Enter] Edit/Select  [Esc] Cancel";
                case WalletPanel::Refund: return "[↑/↓] Fields  [←/→] Select  [Enter] Edit/Select  [Esc] Cancel";
            }
            // This is reached only when the panel value matches none of the listed cases.
            return "";
        case View::Models: return "[↑/↓] Scroll";
        case View::ApiKeys: return "[n] Generate key  [d] Delete  [↑/↓] Navigate";
        case View::Feeds: return "[↑/↓] Navigate  [Enter] Toggle/View";
        case View::Domains: return "[n] Reserve  [Enter] Assign Port  [d] Release  [c] Connect  [x] Disconnect";
        case View::Personas: return "[n] Create  [Enter] Manage  [d] Delete  [↑/↓/←/→] Navigate";
        case View::Metrics: return "[↑/↓] Scroll  [/] Window  [c] Charts  [Tab] Next panel  [q] Quit";
        case View::Settings: return "[↑/↓] Navigate  [Enter] Edit/Select  [Log Out #9] Sign out";
    }
    // Reached only for a view value outside the listed cases, which leaves the footer blank.
    return "";
}

void render(tui::Frame& frame, const app::App& app, tui::Rect area) {
    const auto& t = app.theme;
    tui::Paragraph p(tui::Text(std::vector<tui::Line>{tui::text::help_line(hint_text(app), t.secondary, t.muted)}));
    p.alignment(tui::Alignment::Center);
    // The mantle fill is applied only when the theme defines a background, so a theme without one
    // keeps the terminal's own colour.
    if (t.background) p.style(tui::Style{}.with_bg(t.mantle));
    p.render(area, frame.buffer());
}

}  // namespace vantelle::footer
