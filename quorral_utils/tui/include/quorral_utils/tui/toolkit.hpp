#pragma once
// The whole terminal toolkit in one include: styles, styled text, cells and buffers,
// rectangles and constraint layout, the basic widgets, word wrapping, the terminal
// backend and input events.
#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/events.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/scrollbar.hpp"
#include "quorral_utils/tui/style.hpp"
#include "quorral_utils/tui/styled_text.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "quorral_utils/tui/wrap.hpp"
