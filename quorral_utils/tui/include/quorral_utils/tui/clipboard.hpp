// The system clipboard, through the desktop's own clipboard tools.
#pragma once

#include <string_view>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::clipboard {

// Puts `text` on the clipboard selection (not the primary selection). Under Wayland
// (WAYLAND_DISPLAY set) it uses wl-copy, under X11 (DISPLAY set) xclip or else xsel.
// The text reaches the tool on its standard input, never on a command line. The tool
// keeps serving the selection after this returns; failures carry the tool's own text.
error::Status copy(std::string_view text);

}  // namespace quorral_utils::clipboard
