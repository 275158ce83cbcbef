// Dollar amounts in units of 0.00000001 dollar.
#pragma once

#include <cstdint>
#include <string>

namespace quorral_utils::money {

inline constexpr std::int64_t kUnitsPerDollar = 100'000'000;

// Eight decimals, then trailing zeros and a trailing point removed.
std::string format_dollar_value(std::int64_t amount);

struct Dollar {
    std::int64_t units = 0;

    std::string to_wire() const { return format_dollar_value(units); }
    auto operator<=>(const Dollar&) const = default;
};

}  // namespace quorral_utils::money

namespace quorral_utils::money {

// A floating-point dollar amount with up to eight decimals, trailing zeros and
// a trailing point removed: 1.5 -> "1.5", 2 -> "2".
std::string format_dollars(double value);

}  // namespace quorral_utils::money
