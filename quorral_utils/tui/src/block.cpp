/*
 * Draws a frame into a Buffer and computes the space left inside it, plus a Clear widget that
 * blanks a region. The frame can have borders on any side and an optional title. Block::render
 * first clips the area to the buffer and paints the base style. It then draws the borders, and
 * finally draws the title on the top row. Block::inner mirrors that layout, so content placed in
 * the inner area does not overlap the frame.
 */
#include "quorral_utils/tui/block.hpp"

namespace quorral_utils::tui {

// Only Rounded gets its own corners; every other BorderType uses the square set, and the edge
// symbols are the same in both.
BorderSet border_set(BorderType t) {
    switch (t) {
        case BorderType::Rounded: return {"╭", "╮", "╰", "╯", "│", "─"};
        default: return {"┌", "┐", "└", "┘", "│", "─"};
    }
}

// Saturating arithmetic keeps a tiny area from wrapping, and x and y never pass the area's right
// or bottom edge. Example: area {0,0,10,5} with all four borders gives {1,1,8,3}.
Rect Block::inner(Rect area) const {
    Rect r = area;
    if (has(borders_, Borders::Left)) {
        r.x = std::min(sat_add(r.x, 1), area.right());
        r.width = sat_sub(r.width, 1);
    }
    // A title occupies the top row even without a top border, since render_title writes at the
    // area's first row.
    if (has(borders_, Borders::Top) || title_) {
        r.y = std::min(sat_add(r.y, 1), area.bottom());
        r.height = sat_sub(r.height, 1);
    }
    if (has(borders_, Borders::Right)) r.width = sat_sub(r.width, 1);
    if (has(borders_, Borders::Bottom)) r.height = sat_sub(r.height, 1);
    return r;
}

void Block::render(Rect area, Buffer& buf) const {
    // r is non-empty past the next line, so render_borders can take right() - 1 and bottom() - 1
    // without underflow.
    const Rect r = area.intersection(buf.area());
    if (r.is_empty()) return;
    buf.set_style(r, style_);
    render_borders(r, buf);
    render_title(r, buf);
}

void Block::render_borders(Rect a, Buffer& buf) const {
    auto put = [&](std::uint16_t x, std::uint16_t y, const Symbol& sym) {
        // buf.cell can return null, and cells the buffer does not store are skipped.
        if (Cell* c = buf.cell(x, y)) c->set_symbol(sym).set_style(border_style_);
    };
    // Measured once per draw rather than once per cell.
    const Symbol vertical(set_.vertical), horizontal(set_.horizontal);
    const std::uint16_t last_x = static_cast<std::uint16_t>(a.right() - 1);
    const std::uint16_t last_y = static_cast<std::uint16_t>(a.bottom() - 1);
    if (has(borders_, Borders::Left))
        for (std::uint16_t y = a.top(); y < a.bottom(); ++y) put(a.left(), y, vertical);
    if (has(borders_, Borders::Top))
        for (std::uint16_t x = a.left(); x < a.right(); ++x) put(x, a.top(), horizontal);
    if (has(borders_, Borders::Right))
        for (std::uint16_t y = a.top(); y < a.bottom(); ++y) put(last_x, y, vertical);
    if (has(borders_, Borders::Bottom))
        for (std::uint16_t x = a.left(); x < a.right(); ++x) put(x, last_y, horizontal);
    // Corners are drawn last so they overwrite the edge symbols that the loops put at the ends of
    // each side.
    if (has(borders_, Borders::Right) && has(borders_, Borders::Bottom)) put(last_x, last_y, Symbol(set_.bottom_right));
    if (has(borders_, Borders::Right) && has(borders_, Borders::Top)) put(last_x, a.top(), Symbol(set_.top_right));
    if (has(borders_, Borders::Left) && has(borders_, Borders::Bottom)) put(a.left(), last_y, Symbol(set_.bottom_left));
    if (has(borders_, Borders::Left) && has(borders_, Borders::Top)) put(a.left(), a.top(), Symbol(set_.top_left));
}

void Block::render_title(Rect a, Buffer& buf) const {
    if (!title_) return;
    // The title sits between the corners of the top row.
    const std::uint16_t left = has(borders_, Borders::Left) ? 1 : 0;
    const std::uint16_t right = has(borders_, Borders::Right) ? 1 : 0;
    // The title row excludes the corner columns, and with saturating subtraction a one-column area
    // gives an empty row.
    const Rect row{sat_add(a.x, left), a.y, sat_sub(sat_sub(a.width, left), right), 1};
    if (row.is_empty()) return;
    const std::uint16_t w = clamp_u16(title_->width());
    // An alignment set on the title line itself takes precedence over the block's
    // title_alignment_.
    const Alignment al = title_->alignment.value_or(title_alignment_);
    const std::uint16_t off = line_offset(w, row.width, al);
    // Width is capped at the space after the offset, so a long title is cut before the right
    // corner.
    const Rect target{sat_add(row.x, off), row.y, std::min(w, sat_sub(row.width, off)), 1};
    buf.set_style(target, title_style_);
    Line line = *title_;
    // The offset already places the title, so the line is drawn left-aligned in a target exactly
    // its width.
    line.alignment = Alignment::Left;
    line.render(target, buf);
}

void Clear::render(Rect area, Buffer& buf) const {
    // Intersecting with stored_area means each buf.cell in the loop is a stored cell, which is why
    // its result is used without a null check.
    const Rect r = area.intersection(buf.stored_area());
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y)
        for (std::uint16_t x = r.left(); x < r.right(); ++x) buf.cell(x, y)->reset();
}

}  // namespace quorral_utils::tui
