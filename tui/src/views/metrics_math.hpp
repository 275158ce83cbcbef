// The numbers behind the metrics view's cards, apart from the drawing so they can be checked alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "records/metrics.hpp"

namespace vantelle::views::metrics {

// "HH:MM" for the hour windows (0, 1), "Mon D" for the day windows (2, 3), in local time.
std::string format_bucket_label(std::uint64_t timestamp, std::int64_t utc_offset, std::uint8_t window);

// 999 -> "999", 1000 -> "1.0K", 1000000 -> "1.0M".
std::string count_text(std::uint64_t n);

// A decimal dollar text as a number; a text that does not read (or is not finite) is 0.
double parse_cost(const std::string& text);
// The twelve service costs of one bucket added in the service order.
double bucket_cost_sum(const app::HistoryBucket& b);
// Negative amounts and NaN count as 0.
double clamp_cost(double v);

inline constexpr std::size_t kServiceCount = 12;
// Each service's cost summed over the buckets, in the service order (no clamping).
std::array<double, kServiceCount> service_totals(const std::vector<app::HistoryBucket>& buckets);

// One line of the cost-by-service card, as its four spans' texts.
struct ServiceRow {
    std::size_t index = 0;  // line number under the card's value
    std::string label, bar, amount, share;
};
// The services with a positive total, largest first, laid out for a card area `width` wide.
std::vector<ServiceRow> service_rows(const std::array<double, kServiceCount>& totals, std::uint16_t width);

}  // namespace vantelle::views::metrics
