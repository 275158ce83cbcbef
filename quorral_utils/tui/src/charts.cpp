/*
 * Draws a vertical bar chart with a labelled value axis, and a rounded metric card.
 * BarChartWidget::render picks a round tick step, then splits the area into an axis column, a plot
 * area, a baseline row and a label row. It draws the axis, a gridline per tick, the bars packed to
 * the right, the baseline and the labels, in that order, so later marks overwrite earlier ones.
 * All drawing goes through put and put_run, which clip to the area's intersection with the buffer.
 * format_divided_value produces the axis text.
 */
#include "quorral_utils/tui/charts.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui::charts {

// With no divisor, the value is an integer with K or M, and exact multiples show no decimal: 999
// gives "999", 2000 gives "2K" and 1500 gives "1.5K". Otherwise it shows two decimals after the
// prefix: 2500 with divisor 100 and prefix "$" gives "$25.00".
std::string format_divided_value(std::uint64_t value, std::uint64_t divisor, std::string_view prefix) {
    if (divisor <= 1) {
        if (value < 1000) return std::to_string(value);
        if (value < 1000000) {
            if (value % 1000 == 0) return std::to_string(value / 1000) + "K";
            return fmt::format("{:.1f}K", static_cast<double>(value) / 1000.0);
        }
        if (value % 1000000 == 0) return std::to_string(value / 1000000) + "M";
        return fmt::format("{:.1f}M", static_cast<double>(value) / 1000000.0);
    }
    double x = static_cast<double>(value) / static_cast<double>(divisor);
    if (x >= 1000000.0) return fmt::format("{}{:.2f}M", prefix, x / 1000000.0);
    if (x >= 1000.0) return fmt::format("{}{:.2f}K", prefix, x / 1000.0);
    return fmt::format("{}{:.2f}", prefix, x);
}

namespace {

// Takes a quarter of max and rounds it to 1, 2 or 5 times a power of ten, with a floor of 1.
// Example: max 900 gives raw 225, mag 100 and r 2.25, so the step is 200.
std::uint64_t tick_step(std::uint64_t max) {
    double raw = static_cast<double>(max) / 4.0;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double r = raw / mag;
    double factor = r <= 1.5 ? 1.0 : r <= 3.5 ? 2.0 : 5.0;
    double step = std::max(factor * mag, 1.0);
    return static_cast<std::uint64_t>(step);
}

// v * rows / max without overflow.
std::uint64_t scale(std::uint64_t v, std::uint16_t rows, std::uint64_t max) {
    // The 128-bit product cannot overflow, and callers pass a max of at least 1.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(v) * rows / max);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

void BarChartWidget::render(Rect area, Buffer& buf) const {
    if (entries.empty() || area.height < 3 || area.width < 3) return;
    std::uint64_t max = 0;
    for (const auto& e : entries) max = std::max(max, e.value);
    if (max == 0) max = 1;

    std::uint64_t step = tick_step(max);
    std::vector<std::uint64_t> ticks;
    // The test is written as step >= max - t, which avoids the overflow that t + step could cause.
    // Example: max 900 with step 200 gives 0, 200, 400, 600 and 800, and then 900 is appended.
    for (std::uint64_t t = 0;; t += step) {
        ticks.push_back(t);
        if (step >= max - t) break;
    }
    ticks.push_back(max);

    std::vector<std::string> tick_texts;
    std::size_t longest = 0;
    for (auto t : ticks) {
        tick_texts.push_back(format_divided_value(t, divisor, value_prefix));
        longest = std::max(longest, unicode::char_count(tick_texts.back()));
    }
    // The axis takes the longest tick text plus two columns but leaves at least two columns for
    // the plot.
    const std::uint16_t axis_width = std::min<std::uint16_t>(clamp_u16(longest + 2), area.width - 2);
    const std::uint16_t axis_x = area.x + axis_width - 1;
    const std::uint16_t plot_x = axis_x + 1;
    const std::uint16_t plot_width = area.width - axis_width;
    // Two rows are reserved below the plot: the baseline and the label row.
    const std::uint16_t plot_height = area.height - 2;
    const std::uint16_t baseline_y = area.y + plot_height;
    const std::uint16_t label_y = area.y + area.height - 1;
    const Style dim = Style{}.with_fg(theme.dim);
    // Everything stays inside the area, even where the buffer is larger.
    const Rect clip = area.intersection(buf.area());
    auto put = [&](std::uint32_t x, std::uint32_t y, std::string_view text, const Style& st) {
        if (y < clip.y || y >= clip.bottom() || x >= clip.right()) return;
        // Columns cut at the left edge go whole clusters at a time, never part of a character.
        std::uint32_t col = x;
        std::size_t cut = 0;
        // Whole clusters are skipped until clip.x is reached. A wide character straddling the edge
        // puts col past clip.x, so that character is dropped entirely.
        while (col < clip.x && cut < text.size()) {
            std::uint16_t w = 0;
            cut += unicode::next_grapheme(text, cut, w);
            col += w;
        }
        if (cut >= text.size() || col >= clip.right()) return;
        buf.set_stringn(static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(y), text.substr(cut),
                        clip.right() - col, st);
    };

    // A run of `count` copies of a one-column symbol, drawn as put() draws the repeated text
    // (cut at the clip's right edge, dropped on rows the buffer does not store) without
    // measuring the same cluster over and over; a run cut at the left takes put() itself.
    auto put_run = [&](std::uint32_t x, std::uint32_t y, const Symbol& sym, std::size_t count, const Style& st) {
        if (y < clip.y || y >= clip.bottom() || x >= clip.right()) return;
        if (x < clip.x) {
            put(x, y, repeat(sym.view(), count), st);
            return;
        }
        const std::size_t n = std::min<std::size_t>(count, clip.right() - x);
        for (std::size_t i = 0; i < n; ++i) {
            if (Cell* c = buf.cell(static_cast<std::uint16_t>(x + i), static_cast<std::uint16_t>(y))) {
                c->symbol = sym;
                c->set_style(st);
            }
        }
    };
    const Symbol vertical("│"), horizontal("─"), block("█");

    for (std::uint16_t r = 0; r < plot_height; ++r) put_run(axis_x, area.y + r, vertical, 1, dim);

    for (std::size_t i = 0; i < ticks.size(); ++i) {
        // A tick of 0 maps to the baseline row and is moved up one row below. The max tick maps to
        // the top row, area.y.
        std::uint64_t offset = scale(ticks[i], plot_height, max);
        std::uint32_t row =
            area.y + plot_height - static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, plot_height));
        // The baseline row belongs to the baseline: such a tick goes on the last plot row.
        if (row >= baseline_y && plot_height > 0) row = baseline_y - 1;
        if (plot_height == 0) continue;
        std::size_t len = unicode::char_count(tick_texts[i]);
        // Tick text ends one column before the axis. Without room it starts at 0, and put cuts it
        // at the clip's left edge.
        std::uint32_t text_x = axis_x >= len + 1 ? axis_x - len - 1 : 0;
        put(text_x, row, tick_texts[i], dim);
        put(axis_x, row, "├", dim);
        put_run(plot_x, row, horizontal, plot_width, dim);
    }

    const std::uint32_t slot = std::uint32_t{bar_width} + bar_gap;
    const std::uint64_t total = std::uint64_t{slot} * entries.size();
    std::size_t skipped = 0;
    std::uint32_t first_x = plot_x;
    // When every slot fits, the bars are shifted so the last one ends at the right edge.
    // Otherwise, leading entries are skipped, rounded up. Example: plot width 20, slot 3 and 10
    // entries give total 30, so skipped = (10 + 2) / 3 = 4.
    if (total <= plot_width) {
        first_x = plot_x + static_cast<std::uint32_t>(plot_width - total);
    } else if (slot > 0) {
        skipped = static_cast<std::size_t>((total - plot_width + slot - 1) / slot);
    }
    const std::uint32_t plot_right = std::uint32_t{plot_x} + plot_width;
    auto bar_x = [&](std::size_t k) { return first_x + static_cast<std::uint32_t>(k) * slot; };
    auto fits = [&](std::size_t k) { return bar_x(k) + bar_width <= plot_right; };

    const Style bar_style = Style{}.with_fg(bar_color);
    for (std::size_t i = skipped, k = 0; i < entries.size() && fits(k); ++i, ++k) {
        std::uint64_t h = scale(entries[i].value, plot_height, max);
        // Bars grow upward from the row above the baseline, never above the first plot row.
        for (std::uint64_t r = 0; r < h && r < plot_height; ++r)
            put_run(bar_x(k), baseline_y - 1 - static_cast<std::uint32_t>(r), block, 2, bar_style);
    }

    // The baseline spans the axis column plus the plot, and "┴" then joins it to the axis.
    put_run(axis_x, baseline_y, horizontal, std::size_t{plot_width} + 1, dim);
    put(axis_x, baseline_y, "┴", dim);

    if (label_every == 0) return;
    for (std::size_t i = skipped, k = 0; i < entries.size() && fits(k); ++i, ++k) {
        // Counting runs back from the last entry, so the last entry is always labelled, followed
        // by every label_every-th entry to its left.
        if ((entries.size() - 1 - i) % label_every != 0) continue;
        const std::string& label = entries[i].label;
        std::uint32_t len = static_cast<std::uint32_t>(unicode::char_count(label));
        // The label is centred under its bar, then kept within the plot. The plot_x bound is
        // applied last, so a label wider than the plot starts at plot_x.
        std::int64_t start = std::int64_t{bar_x(k)} + bar_width / 2 - len / 2;
        start = std::max<std::int64_t>(start, 0);
        std::int64_t hi = std::int64_t{plot_x} + plot_width - len;
        start = std::min<std::int64_t>(start, hi);
        start = std::max<std::int64_t>(start, plot_x);
        put(static_cast<std::uint32_t>(start), label_y, label, dim);
    }
}

Rect MetricCard::render_into(Buffer& buf, Rect area) const {
    Block block = Block::bordered().border_type(BorderType::Rounded).border_style(Style{}.with_fg(theme.surface));
    if (theme.background) block.style(Style{}.with_bg(theme.mantle));
    block.render(area, buf);
    Rect inner = block.inner(area);
    const Rect clip = inner.intersection(buf.area());
    auto row = [&](std::uint16_t r, const std::string& text, const Style& st) {
        // Rows past the inner height are dropped, so a short card shows fewer lines.
        if (r >= inner.height) return;
        std::uint16_t y = inner.y + r;
        if (y < clip.y || y >= clip.bottom() || clip.width == 0) return;
        buf.set_stringn(clip.x, y, text, clip.width, st);
    };
    row(0, " " + title + " ", Style{}.with_fg(theme.dim));
    row(1, " " + value, Style{}.with_fg(value_color.value_or(theme.secondary)).add(Modifier::Bold));
    // The area returned lies below the card's first three inner rows: title, value and one spare
    // row.
    return Rect{inner.x, sat_add(inner.y, 3), inner.width, sat_sub(inner.height, 3)};
}

}  // namespace quorral_utils::tui::charts
