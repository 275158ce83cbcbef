// Taking over the terminal for the full-screen client and giving it back.
#pragma once

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/tui/backend.hpp"

namespace quorral_utils::tui {

// Raw mode, alternate screen, mouse reporting (clicks, drags, all motion, 1015 and SGR
// coordinates), then a full-screen terminal over standard output. When a later step
// fails, what the earlier steps changed is undone before the error is returned, so a
// failed start never leaves the terminal raw.
error::Result<Terminal> init_terminal();

// Cooked mode, main screen, mouse reporting off, cursor shown. Harmless when the
// terminal is already in that state, so it may run more than once.
error::Status restore_terminal(Terminal& terminal);

}  // namespace quorral_utils::tui
