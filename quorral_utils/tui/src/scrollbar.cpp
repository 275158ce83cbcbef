/*
 * Draws a vertical scrollbar in the rightmost column of the area clipped to the buffer. Optional
 * begin and end symbols take one row each, and the rows between form the track. parts places the
 * thumb on the track in proportion to the position and viewport length.
 */
#include "quorral_utils/tui/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace quorral_utils::tui {

// Maps positions 0..content_length-1 plus one viewport onto the track. For example, a track of 10
// with content 100, viewport 20 and position 50 gives t0 = 50*10/119 ≈ 4.2 and t1 = 70*10/119 ≈
// 5.9, so the thumb starts at 4 with length 2 and 4 cells after. The thumb start stays below the
// track end, and the thumb is never shorter than one cell.
Scrollbar::Parts Scrollbar::parts(std::size_t track_length, const ScrollbarState& s) {
    const double track = static_cast<double>(track_length);
    const double viewport = static_cast<double>(s.viewport_content_length);
    const double max_pos = static_cast<double>(s.content_length > 0 ? s.content_length - 1 : 0);
    const double start = std::clamp(static_cast<double>(s.position), 0.0, max_pos);
    const double max_viewport_pos = max_pos + viewport;
    const double end = start + viewport;
    double t0 = max_viewport_pos > 0 ? start * track / max_viewport_pos : 0;
    double t1 = max_viewport_pos > 0 ? end * track / max_viewport_pos : track;
    const auto thumb_start = static_cast<std::size_t>(std::clamp(std::round(t0), 0.0, std::max(track - 1.0, 0.0)));
    const auto thumb_end = static_cast<std::size_t>(std::clamp(std::round(t1), 0.0, track));
    const std::size_t len = std::max<std::size_t>(thumb_end > thumb_start ? thumb_end - thumb_start : 0, 1);
    const std::size_t after = track_length > thumb_start + len ? track_length - thumb_start - len : 0;
    return {thumb_start, len, after};
}

void Scrollbar::render(Rect area, Buffer& buf, const ScrollbarState& state) const {
    const Rect r = area.intersection(buf.area());
    if (r.is_empty() || state.content_length == 0) return;
    const std::uint16_t x = static_cast<std::uint16_t>(r.right() - 1);
    std::uint16_t y = r.top();
    std::uint16_t track_len = r.height;
    if (begin_symbol) track_len = sat_sub(track_len, 1);
    if (end_symbol) track_len = sat_sub(track_len, 1);
    if (track_len == 0) return;
    ScrollbarState s = state;
    // A zero viewport length is taken as the clipped area's full height, end symbols included.
    if (s.viewport_content_length == 0) s.viewport_content_length = r.height;
    const Parts p = parts(track_len, s);
    auto put = [&](const std::string& sym, const Style& st) {
        if (Cell* c = buf.cell(x, y)) c->set_symbol(sym).set_style(st);
        ++y;
    };
    if (begin_symbol) put(*begin_symbol, begin_style);
    for (std::size_t i = 0; i < track_len; ++i) {
        const bool thumb = i >= p.thumb_start && i < p.thumb_start + p.thumb_length;
        if (thumb) {
            put(thumb_symbol, thumb_style);
        } else if (track_symbol) {
            put(*track_symbol, track_style);
        } else {
            // Without a track symbol, cells off the thumb keep whatever the buffer already holds.
            ++y;
        }
    }
    if (end_symbol) put(*end_symbol, end_style);
}

}  // namespace quorral_utils::tui
