// Metric cards and vertical bar charts for the dashboard and metrics screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/rect.hpp"
#include "quorral_utils/tui/theme.hpp"

namespace quorral_utils::tui::charts {

struct BarEntry {
    std::string label;
    std::uint64_t value = 0;
};

// The short axis text of a raw value: "1.5K", "2M", or with a divisor "$1.23K".
std::string format_divided_value(std::uint64_t value, std::uint64_t divisor, std::string_view prefix);

struct BarChartWidget {
    const std::vector<BarEntry>& entries;
    std::string value_prefix;
    std::uint64_t divisor = 1;
    const theme::Theme& theme;
    std::uint16_t bar_width = 2;
    std::uint16_t bar_gap = 1;
    std::uint16_t label_every = 3;
    Color bar_color;

    BarChartWidget value_divisor(std::uint64_t d) && {
        divisor = d == 0 ? 1 : d;
        return std::move(*this);
    }
    void render(Rect area, Buffer& buf) const;
};

struct MetricCard {
    std::string title;
    std::string value;
    const theme::Theme& theme;
    std::optional<Color> value_color;

    // Draws the card and returns the rectangle below its heading and value.
    Rect render_into(Buffer& buf, Rect area) const;
};

}  // namespace quorral_utils::tui::charts
