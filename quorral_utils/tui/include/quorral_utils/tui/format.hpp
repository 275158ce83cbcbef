// Fixed text forms of numbers, balances, times and addresses on the screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorral_utils::tui::format {

// Decimal digits with "," between groups of three: 1234567 -> "1,234,567".
std::string format_number(std::uint64_t n);

// A decimal text shown with 2 (short) or up to 6 decimals, never fewer than 2;
// a text that does not read as a number comes back unchanged.
std::string format_balance(std::string_view text, bool short_form);

// "YYYY-MM-DD HH:MM UTC" of Unix seconds; seconds are dropped.
std::string format_timestamp(std::uint64_t seconds);

// A text of 15 bytes or more as its first 8 bytes, "..." and its last 4 bytes.
std::string truncate_address(std::string_view text);

}  // namespace quorral_utils::tui::format
