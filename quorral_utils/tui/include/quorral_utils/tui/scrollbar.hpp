#pragma once
// A vertical scrollbar in the rightmost column of an area.
#include <cstddef>
#include <optional>
#include <string>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/style.hpp"

namespace quorral_utils::tui {

struct ScrollbarState {
    std::size_t content_length = 0;           // rows of content; 0 draws nothing
    std::size_t position = 0;                 // first content row shown
    std::size_t viewport_content_length = 0;  // rows shown at once; 0 means the area's height
};

struct Scrollbar {
    std::optional<std::string> begin_symbol = "↑";  // arrows at the ends; none when unset
    std::optional<std::string> end_symbol = "↓";
    std::optional<std::string> track_symbol = "║";  // track cells are left alone when unset
    std::string thumb_symbol = "█";
    Style begin_style, end_style, track_style, thumb_style;

    // Thumb start (rows from the track's top), thumb length and the track rows after it,
    // for a track `track_length` rows long. The thumb is at least one row.
    struct Parts {
        std::size_t thumb_start, thumb_length, track_after;
    };
    static Parts parts(std::size_t track_length, const ScrollbarState& s);

    void render(Rect area, Buffer& buf, const ScrollbarState& state) const;
};

}  // namespace quorral_utils::tui
