/*
 * Builds small drawing pieces from the app theme: the form field look, a fixed-size pop-up whose
 * inner area callers draw into, and centred text lines.
 */
#include "views/parts.hpp"

#include "quorral_utils/tui/modal.hpp"
#include "quorral_utils/tui/paragraph.hpp"

namespace vantelle::views {

// Only the title and colours are set here; input state such as focus stays with the caller's
// input.
tui::input::InputLook field_look(const tui::theme::Theme& t, std::string title) {
    tui::input::InputLook f;
    f.title = std::move(title);
    f.border_style = tui::Style{}.with_fg(t.surface);
    f.focused_border_style = tui::Style{}.with_fg(t.secondary);
    f.editing_border_style = tui::Style{}.with_fg(t.primary);
    f.title_color = t.text;
    f.text_color = t.secondary;
    f.placeholder_color = t.dim;
    f.cursor_color = t.secondary;
    f.scrollbar_track_color = t.surface;
    f.scrollbar_thumb_color = t.primary;
    return f;
}

// No percent sizes are set, so the fixed width and height alone decide the box size.
tui::Rect popup(tui::Frame& frame, const app::App& app, std::string title, std::uint16_t w, std::uint16_t h) {
    tui::modal::Modal m;
    m.title = std::move(title);
    m.background = app.theme.mantle;
    m.border_color = app.theme.primary;
    m.fixed_width = w;
    m.fixed_height = h;
    return m.render(frame);
}

void centered_lines(tui::Buffer& buf, tui::Rect area, std::vector<tui::Line> lines) {
    tui::Paragraph(tui::Text(std::move(lines))).alignment(tui::Alignment::Center).render(area, buf);
}

}  // namespace vantelle::views
