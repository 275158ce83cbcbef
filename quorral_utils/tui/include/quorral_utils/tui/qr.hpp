// QR codes for the terminal: a text encoded with libqrencode and drawn with half blocks,
// two module rows per text row, so the code stays square on ordinary cell shapes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "quorral_utils/tui/styled_text.hpp"

namespace quorral_utils::tui::qr {

// A square code of `width` modules, row by row; true is dark.
struct Matrix {
    int width = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// The text at error-correction level M in the smallest version that holds it, the
// encoding modes chosen automatically. Nothing when it cannot be encoded (too long, or a
// NUL byte inside).
std::optional<Matrix> encode(std::string_view text);

// The picture of `text`: the code with a quiet zone of 4 light modules on every side,
// as ceil((w + 8) / 2) lines of w + 8 cells. Each cell is "▀" with the upper module's colour
// as foreground and the lower one's as background (light RGB 255,255,255, dark 0,0,0), no
// text modifiers, so it keeps its contrast under any theme; the half row below the last
// grid row is light. Empty when the text cannot be encoded.
std::vector<Line> half_block_lines(std::string_view text);

}  // namespace quorral_utils::tui::qr
