/*
 * Renders amounts as minimal decimal text: printf with eight decimals, then trailing zeros and a
 * bare point are cut. format_dollar_value first divides integer units by kUnitsPerDollar, while
 * format_dollars takes a double as it is and turns NaN text into "NaN".
 */
#include "quorral_utils/core/money.hpp"

#include <cstdio>

namespace quorral_utils::money {

std::string format_dollar_value(std::int64_t amount) {
    // Through double precision on purpose: exact below 2^52 units, as clients expect.
    double value = static_cast<double>(amount) / static_cast<double>(kUnitsPerDollar);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", value);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A negative value too small to show prints as -0.00000000 and trims to "-0". It is reported
    // as "0".
    if (s == "-0") s = "0";
    return s;
}

}  // namespace quorral_utils::money

namespace quorral_utils::money {

std::string format_dollars(double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.8f", value);
    std::string s = buf;
    if (s == "nan" || s == "-nan") return "NaN";
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace quorral_utils::money
