// The drawing side of the editable fields.
#include <algorithm>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scrollbar.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui::input {

// Maps a byte cursor to the screen cell it occupies. With wrapping it asks the line breaks for the
// cursor's visual line and column. Without wrapping it counts the display columns before the
// cursor and adds the offset that the alignment gives the whole text. Example: width 10, centred
// text 4 columns wide, cursor after 2 columns gives x = area.x + (5 - 2) + 2 = area.x + 5.
Position cursor_position(std::string_view text, std::size_t cursor, Rect area, bool wrap, Alignment alignment) {
    // A zero-width area has no column for the cursor to stand in, so the cursor is put at its
    // corner.
    if (area.width == 0) return {area.x, area.y};
    // A cursor past the end is treated as the end, which keeps the substr calls below in range.
    cursor = std::min(cursor, text.size());
    if (wrap) {
        auto pos = cursor_visual_position(text, cursor, compute_line_breaks(text, area.width));
        // A column equal to the width means the cursor sits just after a full row, so it is shown
        // at the start of the next row. The row counts whole-text lines; the caller subtracts its
        // scroll.
        if (pos.column < area.width)
            return {sat_add(area.x, clamp_u16(pos.column)), sat_add(area.y, clamp_u16(pos.line))};
        return {area.x, sat_add(area.y, clamp_u16(pos.line + 1))};
    }
    // Display columns, as the paragraph lays the text out.
    std::size_t n = unicode::display_width(text.substr(0, cursor));
    std::size_t t = unicode::display_width(text);
    std::size_t offset = 0;
    if (alignment == Alignment::Center)
        offset = area.width / 2 >= t / 2 ? area.width / 2 - t / 2 : 0;
    else if (alignment == Alignment::Right)
        offset = area.width >= t ? area.width - t : 0;
    // The sum is taken in size_t and then clamped, so a long line cannot wrap around the 16-bit
    // coordinate. The unwrapped cursor stays on the area's first row.
    return {clamp_u16(std::size_t{area.x} + offset + n), area.y};
}

namespace {

Style fg(Color c) { return Style{}.with_fg(c); }

// Draws a blinking full block. buf.cell gives no cell outside the buffer, and then nothing is
// drawn.
void draw_cursor(Buffer& buf, std::uint16_t x, std::uint16_t y, Color color) {
    if (Cell* c = buf.cell(x, y)) c->set_symbol("█").set_style(fg(color).add(Modifier::SlowBlink));
}

// The border style comes from pick_border for the focus and editing state. Box colour and title
// are applied only when set, and an empty title adds none.
Block titled_block(const InputLook& look, bool focused, bool editing) {
    Block b = Block::bordered().border_type(BorderType::Plain).border_style(look.pick_border(focused, editing));
    if (look.box_color) b.style(fg(*look.box_color));
    Style title_style;
    if (look.title_color) title_style = fg(*look.title_color);
    if (!look.title.empty()) b.title(Line(Span(look.title, title_style)));
    return b;
}

// What a text field shows: its value (or display text) and where its cursor stands in it.
struct Shown {
    std::string_view text;
    // Byte offset into text, never into placeholder.
    std::size_t cursor;
    // Drawn instead of text when text is empty and the field is not being edited.
    std::string_view placeholder;
};

// The rows between consecutive line starts, each without its line feed.
void draw_segments(Buffer& buf, Rect area, std::string_view text, const std::vector<std::size_t>& starts,
                   std::uint16_t scroll, Style style, Alignment alignment) {
    for (std::uint16_t r = 0; r < area.height; ++r) {
        // Row r shows line scroll + r. The loop ends early once the lines run out, leaving the
        // lower rows untouched.
        std::size_t i = std::size_t{scroll} + r;
        if (i >= starts.size()) break;
        // Starts are clamped to the text, so a break list made for another text cannot index past
        // it.
        std::size_t from = std::min(starts[i], text.size());
        // The last line runs to the end of the text.
        std::size_t to = i + 1 < starts.size() ? std::min(starts[i + 1], text.size()) : text.size();
        std::string_view seg = text.substr(from, to > from ? to - from : 0);
        // LF is removed before CR, so a row ending in CR LF loses both.
        if (!seg.empty() && seg.back() == '\n') seg.remove_suffix(1);
        if (!seg.empty() && seg.back() == '\r') seg.remove_suffix(1);
        // Each row is drawn as its own one-row line, aligned across the full width.
        Line(Span(std::string(seg), style))
            .aligned(alignment)
            .render(Rect{area.x, sat_add(area.y, r), area.width, 1}, buf);
    }
}

// Shared drawing for plain and secure fields. Below 6 by 3 nothing is drawn and the geometry in st
// keeps its old values. Otherwise st gets the inner height and text width, and in wrap mode also
// the line count, the viewport height and a scroll clamped to the text.
void render_text_field(const InputLook& look, Rect area, Buffer& buf, FieldGeometry& st, const Shown& shown) {
    if (area.width < 6 || area.height < 3) return;
    Block block = titled_block(look, st.focused, st.editing);
    block.render(area, buf);
    const Rect inner = block.inner(area);
    st.height = inner.height;
    // Wrapping keeps the rightmost inner column free for the scrollbar: inner width 20 leaves 19
    // text columns. Below 2 columns nothing is reserved.
    const std::uint16_t text_width = look.wrap && inner.width >= 2 ? inner.width - 1 : inner.width;
    st.width = text_width;

    // While editing, an empty field shows no placeholder, only the cursor.
    const bool show_placeholder = shown.text.empty() && !st.editing;
    const std::string_view text = show_placeholder ? shown.placeholder : shown.text;
    const Style style = fg(show_placeholder ? look.placeholder_color : look.text_color);
    const Rect text_area{inner.x, inner.y, text_width, inner.height};

    if (!look.wrap) {
        // Unwrapped text is handed to the paragraph over the whole inner area.
        Paragraph(Text(text)).style(style).alignment(look.alignment).render(inner, buf);
    } else {
        // Breaks come from the value even when the placeholder is shown, so line count and scroll
        // always describe the value.
        auto starts = compute_line_breaks(shown.text, text_width);
        st.line_count = static_cast<std::uint16_t>(starts.size());
        st.viewport_height = inner.height;
        // The largest scroll that still fills the viewport: 12 lines in 5 rows give 7. Clamping
        // keeps a shrunk text or a taller box from scrolling past its end.
        std::uint16_t last = sat_sub(st.line_count, inner.height);
        if (st.scroll > last) st.scroll = last;
        // The rows drawn are the segments between line starts, so text, cursor and scrollbar agree.
        if (show_placeholder)
            draw_segments(buf, text_area, text, compute_line_breaks(text, text_width), 0, style, look.alignment);
        else
            draw_segments(buf, text_area, text, starts, st.scroll, style, look.alignment);
        // The bar appears only when there are more lines than rows. Its begin and end symbols are
        // cleared, leaving track and thumb.
        if (st.line_count > inner.height) {
            Scrollbar bar;
            bar.begin_symbol.reset();
            bar.end_symbol.reset();
            bar.track_symbol = "▕";
            bar.thumb_symbol = "▐";
            bar.track_style = fg(look.scrollbar_track_color);
            bar.thumb_style = fg(look.scrollbar_thumb_color);
            bar.render(inner, buf, ScrollbarState{st.line_count, st.scroll, inner.height});
        }
    }

    // No cursor is drawn outside editing.
    if (!st.editing || inner.width == 0) return;
    Position p = cursor_position(shown.text, shown.cursor, text_area, look.wrap, look.alignment);
    if (look.wrap) p.y = sat_add(inner.y, sat_sub(sat_sub(p.y, inner.y), st.scroll));
    // A cursor outside the inner area, such as after the last column of an unwrapped line, is not
    // drawn.
    if (p.x < inner.right() && p.y >= inner.y && p.y < inner.bottom()) draw_cursor(buf, p.x, p.y, look.cursor_color);
}

}  // namespace

void TextInput::render(Rect area, Buffer& buf, TextInputState& state) const {
    // The cursor is clamped to the value before it is measured.
    render_text_field(*this, area, buf, state,
                      Shown{state.value, std::min(state.cursor, state.value.size()), state.placeholder});
}

void SecureTextInput::render(Rect area, Buffer& buf, SecureTextInputState& state) const {
    // The display copy lives only for this draw; a masked one holds no secret.
    std::string stars = state.masked ? state.display_text() : std::string();
    // The view points into stars, which lives until the end of this call and so outlasts the
    // drawing.
    std::string_view text = state.masked ? std::string_view(stars) : state.value.view();
    render_text_field(*this, area, buf, state, Shown{text, state.display_cursor(), state.placeholder});
}

void SelectInput::render(Rect area, Buffer& buf, SelectInputState& state) const {
    if (area.width < 6 || area.height < 3) return;
    Block block = titled_block(*this, state.focused, state.editing);
    block.render(area, buf);
    // A selection out of range, including any selection from an empty list, shows "---".
    const std::string& option = state.selected < state.options.size() ? state.options[state.selected] : "---";
    Paragraph(Text(Line(Span("◀ " + option + " ▶", fg(text_color)))))
        .alignment(Alignment::Center)
        .render(block.inner(area), buf);
}

void LabeledInput::render(Rect area, Buffer& buf, TextInputState& state) const {
    // Five rows are needed: two border rows, the label, the rule and at least one value row.
    if (area.width < 6 || area.height < 5) return;
    const Style border = pick_border(state.focused, state.editing);
    Block block = Block::bordered().border_type(BorderType::Plain).border_style(border);
    if (box_color) block.style(fg(*box_color));
    block.render(area, buf);
    auto rows =
        Layout::vertical({Constraint::length(1), Constraint::length(1), Constraint::min(1)}).split(block.inner(area));

    // Without a title colour the label is white; it is always bold.
    Style label_style = fg(title_color.value_or(Color::White)).add(Modifier::Bold);
    Paragraph(Text(Line(Span(" " + title)))).style(label_style).render(rows[0], buf);

    std::string rule;
    for (std::uint16_t i = 0; i < rows[1].width; ++i) rule += "─";
    buf.set_string(rows[1].x, rows[1].y, rule, border);
    // The rule's ends overwrite the left and right border cells with tees, so the rule joins the
    // frame. area.right() - 1 is the right border column.
    if (Cell* c = buf.cell(area.x, rows[1].y)) c->set_symbol("├").set_style(border);
    if (Cell* c = buf.cell(static_cast<std::uint16_t>(area.right() - 1), rows[1].y))
        c->set_symbol("┤").set_style(border);

    const Rect value_area = rows[2];
    // The value is inset one column on each side, so its width is two less and the text starts one
    // column in.
    state.width = sat_sub(value_area.width, 2);
    state.height = value_area.height;
    const bool show_placeholder = state.value.empty() && !state.editing;
    const Rect text_area{sat_add(value_area.x, 1), value_area.y, state.width, value_area.height};
    Paragraph(Text(std::string_view(show_placeholder ? state.placeholder : state.value)))
        .style(fg(show_placeholder ? placeholder_color : text_color))
        .render(text_area, buf);

    // The cursor goes on the first value row only, after the display width of the text before it.
    // There is no scrolling, so a cursor beyond the inset width is not drawn.
    if (!state.editing || value_area.width < 3) return;
    std::size_t before =
        unicode::display_width(std::string_view(state.value).substr(0, std::min(state.cursor, state.value.size())));
    std::size_t x = std::size_t{value_area.x} + 1 + before;
    if (x < std::size_t{value_area.x} + 1 + state.width)
        draw_cursor(buf, static_cast<std::uint16_t>(x), value_area.y, cursor_color);
}

}  // namespace quorral_utils::tui::input
