#include "quorral_utils/tui/scroll.hpp"

#include <algorithm>

namespace quorral_utils::tui::scroll {

ScrollView ScrollView::begin(Rect pane, std::uint16_t content_height, const Scroll& scroll,
                             std::optional<Color> background) {
    bool overflows = scroll.viewport_height < scroll.content_height;
    std::uint16_t content_width = overflows && pane.width >= 1 ? pane.width - 1 : pane.width;
    std::uint16_t rows = std::max(content_height, pane.height);
    // The extra rows catch drawing that runs past the declared height; they never show.
    std::uint16_t buffer_rows = sat_add(rows, 16);

    ScrollView v;
    Cell blank;
    if (background) blank.bg = *background;
    // Only the rows the pane can show are stored; the rest of the surface exists for layout
    // and clipping alone, so a tall pane costs what its window costs.
    const std::uint16_t shown = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(pane.height, rows > scroll.offset ? rows - scroll.offset : 0));
    v.buffer_ = Buffer::windowed(Rect::make(pane.x, 0, content_width, buffer_rows), scroll.offset, shown, blank);
    v.viewport_ = Rect{pane.x, pane.y, content_width, pane.height};
    v.content_area_ = Rect{pane.x, 0, content_width, rows};
    v.area_ = pane;
    v.offset_ = scroll.offset;
    return v;
}

void ScrollView::finish(Frame& frame) && { std::move(*this).finish_into(frame.buffer()); }

void ScrollView::finish_into(Buffer& target) && {
    if (viewport_.is_empty()) return;
    // Column c of the viewport comes from content column content_area_.x + c and goes to
    // viewport_.x + c; it is copied where both buffers store the cell, which on each row is
    // one run of columns, copied as a block.
    const Rect from = buffer_.stored_area();
    const Rect to = target.stored_area();
    const std::int64_t sx = content_area_.x;
    const std::int64_t dx = viewport_.x;
    const std::int64_t lo = std::max<std::int64_t>({0, from.x - sx, to.x - dx});
    const std::int64_t hi = std::min<std::int64_t>({viewport_.width, std::int64_t{from.x} + from.width - sx,
                                                    std::int64_t{to.x} + to.width - dx, 0x10000 - sx, 0x10000 - dx});
    if (lo >= hi) return;
    const auto src_x = static_cast<std::uint16_t>(sx + lo);
    const auto dst_x = static_cast<std::uint16_t>(dx + lo);
    for (std::uint16_t r = 0; r < viewport_.height; ++r) {
        std::uint32_t source = std::uint32_t{offset_} + r;
        if (source >= content_area_.height) break;
        auto src_y = static_cast<std::uint16_t>(source);
        auto dst_y = static_cast<std::uint32_t>(viewport_.y) + r;
        if (dst_y > 0xFFFF) break;
        const Cell* src = buffer_.cell(src_x, src_y);
        Cell* dst = target.cell(dst_x, static_cast<std::uint16_t>(dst_y));
        if (src && dst) std::copy(src, src + (hi - lo), dst);
    }
}

void fit(Scroll& scroll, std::uint16_t content_height, std::uint16_t viewport_height) {
    scroll.content_height = content_height;
    scroll.viewport_height = viewport_height;
    scroll.offset = std::min(scroll.offset, scroll.max_offset());
}

void render_scrollbar(Frame& frame, Rect pane, const Scroll& scroll, const theme::Theme& theme) {
    render_scrollbar_to_buffer(frame.buffer(), pane, scroll, theme);
}

void render_scrollbar_to_buffer(Buffer& buf, Rect pane, const Scroll& s, const theme::Theme& theme) {
    if (s.content_height <= s.viewport_height || pane.is_empty()) return;
    std::uint32_t thumb = std::uint32_t{pane.height} * s.viewport_height / s.content_height;
    thumb = std::max<std::uint32_t>(thumb, 1);
    std::uint32_t free_rows = pane.height > thumb ? pane.height - thumb : 0;
    std::uint32_t start = std::uint32_t{s.offset} * free_rows / (s.content_height - s.viewport_height);
    auto x = static_cast<std::uint16_t>(pane.x + pane.width - 1);
    for (std::uint16_t i = 0; i < pane.height; ++i) {
        std::uint32_t y = std::uint32_t{pane.y} + i;
        if (y > 0xFFFF) break;
        Cell* cell = buf.cell(x, static_cast<std::uint16_t>(y));
        if (!cell) continue;
        bool on_thumb = i >= start && i < start + thumb;
        cell->set_symbol(on_thumb ? "▐" : "▕").set_fg(on_thumb ? theme.primary : theme.surface);
    }
}

}  // namespace quorral_utils::tui::scroll
