#include "views/cards.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorral_utils/core/money.hpp"

namespace vantelle::views::cards {

double parse_amount(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
    return v;
}

std::string dollars(std::string_view text) { return "$" + quorral_utils::money::format_dollars(parse_amount(text)); }

void keep_card_in_view(app::Scroll& s, std::size_t index, std::size_t columns, std::uint16_t pitch) {
    const std::uint64_t top64 = std::uint64_t{pitch} * (index / columns);
    const auto top = static_cast<std::uint16_t>(std::min<std::uint64_t>(top64, 0xFFFF));
    const std::uint16_t bottom = add(top, static_cast<std::uint16_t>(pitch - 1));
    if (top < s.offset) s.offset = top;
    if (bottom > add(s.offset, s.viewport_height)) s.offset = sub(bottom, s.viewport_height);
    s.offset = std::min(s.offset, s.max_offset());
}

}  // namespace vantelle::views::cards
