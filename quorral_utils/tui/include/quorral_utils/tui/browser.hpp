// Opening a link in the desktop's browser.
#pragma once

#include <string_view>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::tui::browser {

// An absolute http or https URL with a host and no blanks or control characters.
bool is_web_url(std::string_view url);

// Starts `xdg-open` with the URL as its single argument (never through a shell), its
// standard streams on /dev/null so it cannot draw over the full-screen client, and
// returns at once. Refuses every other scheme.
error::Status open_url(std::string_view url);

}  // namespace quorral_utils::tui::browser
