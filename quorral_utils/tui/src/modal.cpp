// Modal, button and quick panel: small boxes the screens build for every frame.
#include <algorithm>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/button.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/layout.hpp"
#include "quorral_utils/tui/modal.hpp"
#include "quorral_utils/tui/panel.hpp"
#include "quorral_utils/tui/paragraph.hpp"

namespace quorral_utils::tui {

namespace {
// Builds a string of n copies of s, reserving the space up front; n of zero gives an empty string.
// The quick panel uses it to draw a separator of one multi-byte line character per column.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Strips spaces, tabs, newlines, carriage returns, vertical tabs and form feeds from both ends. It
// returns a view into the caller's storage, so that storage must outlive the result. An all-blank
// input yields an empty view.
std::string_view trim_blank(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

namespace modal {

// A fixed size is used only when both fixed_width and fixed_height are set; otherwise percent_x
// and percent_y go to centered_rect. A fixed box is clamped to the screen and centred when it
// fits: on a screen 80 wide at x 0, a fixed width of 50 gives x = 0 + 30/2 = 15 and w = 50. A
// fixed width of 100 gives x = screen.x and w = 80.
Rect Modal::box(Rect screen) const {
    if (fixed_width && fixed_height) {
        std::uint16_t w = std::min(screen.width, *fixed_width);
        std::uint16_t h = std::min(screen.height, *fixed_height);
        std::uint16_t x =
            screen.width >= *fixed_width ? sat_add(screen.x, (screen.width - *fixed_width) / 2) : screen.x;
        std::uint16_t y =
            screen.height >= *fixed_height ? sat_add(screen.y, (screen.height - *fixed_height) / 2) : screen.y;
        return Rect::make(x, y, w, h);
    }
    return layout::centered_rect(percent_x, percent_y, screen);
}

Rect Modal::render(Frame& frame) const { return render_into(frame.buffer(), frame.area()); }

// Clearing comes first so nothing drawn earlier shows through the box; the optional background
// fill follows, then the rounded border and bold padded title. The returned inner rect is where
// the caller draws the modal's content, inside the border.
Rect Modal::render_into(Buffer& buf, Rect screen) const {
    Rect area = box(screen);
    Clear{}.render(area, buf);
    if (background) Block().style(Style{}.with_bg(*background)).render(area, buf);
    Style border = Style{}.with_fg(border_color);
    Block block = Block::bordered().border_type(BorderType::Rounded).border_style(border);
    if (!title.empty()) block.title(Line(Span(" " + title + " ", border.add(Modifier::Bold))));
    block.render(area, buf);
    return block.inner(area);
}

}  // namespace modal

namespace button {

// Areas narrower than 4 columns or shorter than 3 rows draw nothing. Focus picks the border style,
// which is also the label style unless label_style is set.
void Button::render(Rect area, Buffer& buf) const {
    if (area.width < 4 || area.height < 3) return;
    const Style picked = focused ? focused_style : style;
    Block block = Block::bordered().border_type(BorderType::Rounded).border_style(picked);
    block.render(area, buf);
    Rect inner = block.inner(area);
    // The label is kept to the first inner row, so a taller button shows it right under the top
    // border.
    inner.height = std::min<std::uint16_t>(inner.height, 1);
    Style text = label_style.value_or(picked).add(Modifier::Bold);
    Paragraph(Text(Line(Span(" " + label + " ", text)))).alignment(Alignment::Center).render(inner, buf);
}

}  // namespace button

namespace panel {

// Areas under 8x4 draw nothing, and an inner area under 2 rows gets only the border. The first
// inner row shows the trimmed label on its left half and the chosen option, right-aligned between
// arrows, on its right half; the second row is a full-width separator.
void QuickPanel::render(Rect area, Buffer& buf, const PanelState& state) const {
    if (area.width < 8 || area.height < 4) return;
    Block block = Block::bordered().border_type(BorderType::Plain).border_style(border_style);
    block.render(area, buf);
    Rect inner = block.inner(area);
    if (inner.height < 2) return;
    auto rows = Layout::vertical({Constraint::length(1), Constraint::length(1), Constraint::min(0)}).split(inner);
    auto halves = Layout::horizontal({Constraint::percentage(50), Constraint::percentage(50)}).split(rows[0]);
    std::string left = " " + std::string(trim_blank(label));
    Paragraph(Text(Line(Span(left, label_style.value_or(border_style))))).render(halves[0], buf);
    // A selected index past the end, including any index into an empty options list, shows "---".
    const std::string& entry = state.selected < state.options.size() ? state.options[state.selected] : "---";
    Paragraph(Text(Line(Span("◀ " + std::string(entry) + " ▶ ", value_style))))
        .alignment(Alignment::Right)
        .render(halves[1], buf);
    Line(Span(repeat("─", rows[1].width), separator_style)).render(rows[1], buf);
}

}  // namespace panel

}  // namespace quorral_utils::tui
