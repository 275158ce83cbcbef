// Metrics view: cards and charts of the usage history.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/charts.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/center.hpp"
#include "views/metrics_math.hpp"

namespace vantelle::views::metrics {

namespace tui = quorral_utils::tui;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

// The cost fields in the service order, with their labels.
struct Service {
    // A pointer to a member, so one table can read any cost string from a bucket with b.*field.
    std::string app::HistoryBucket::*field;
    std::string_view label;
};
// The order here is the service order. It sets each service's slot in service_totals and breaks
// ties when sorting rows.
const std::array<Service, kServiceCount> kServices{{{&app::HistoryBucket::chat_cost, "Chat"},
                                                    {&app::HistoryBucket::stt_cost, "Audio"},
                                                    {&app::HistoryBucket::tts_cost, "Speech"},
                                                    {&app::HistoryBucket::feed_cost, "Feeds"},
                                                    {&app::HistoryBucket::domain_cost, "Domain"},
                                                    {&app::HistoryBucket::storage_cost, "Storage"},
                                                    {&app::HistoryBucket::web_search_cost, "Web Search"},
                                                    {&app::HistoryBucket::video_cost, "Video"},
                                                    {&app::HistoryBucket::image_cost, "Image"},
                                                    {&app::HistoryBucket::vision_cost, "Vision"},
                                                    {&app::HistoryBucket::animation_render_cost, "Vectors"},
                                                    {&app::HistoryBucket::box_cost, "Boxes"}}};

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Used for the bar glyphs. Example: repeat("█", 3) gives three blocks, and a count of 0 gives an
// empty string.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// A window value below 2 gives a clock label, "HH:MM". Any larger value gives a month and day,
// such as "Jan 1".
std::string format_bucket_label(std::uint64_t timestamp, std::int64_t utc_offset, std::uint8_t window) {
    // Signed 64-bit addition; a timestamp beyond that range is as late as it gets.
    const auto ts =
        static_cast<std::int64_t>(std::min<std::uint64_t>(timestamp, std::numeric_limits<std::int64_t>::max()));
    std::int64_t s = 0;
    // On overflow, the sum is clamped to the int64 maximum when the offset is positive, and to 0
    // otherwise.
    if (__builtin_add_overflow(ts, utc_offset, &s)) s = utc_offset > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    // A negative local time, from a timestamp earlier than a negative offset, is treated as 0.
    if (s < 0) s = 0;
    // Example: s = 3723 gives "01:02", since 3723 % 86400 / 3600 = 1 and 3723 % 3600 / 60 = 2.
    if (window < 2) return fmt::format("{:02}:{:02}", (s % 86400) / 3600, (s % 3600) / 60);
    // Civil date of a day count (proleptic Gregorian), after Howard Hinnant's days_from_civil inverse.
    std::int64_t z = s / 86400 + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp values 10 and 11 become January and February.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return fmt::format("{} {}", kMonths[static_cast<std::size_t>(month - 1)], day);
}

// Example: 1500 gives "1.5K", 2,500,000 gives "2.5M", and 999 stays "999".
std::string count_text(std::uint64_t n) {
    if (n > 999'999) return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
    if (n > 999) return fmt::format("{:.1f}K", static_cast<double>(n) / 1'000.0);
    return std::to_string(n);
}

// Any text that is not a plain finite number parses as 0: empty text, surrounding spaces, trailing
// characters, "inf" or "nan". So one bad field zeroes only itself.
double parse_cost(const std::string& text) {
    std::string_view s = text;
    // One leading '+' is allowed; from_chars takes only '-'.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Signs after the '+' would otherwise be accepted by from_chars, so "++1" and "+-1" give
        // 0.
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return 0;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be consumed: "1.5x" gives 0, not 1.5.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

// Adds every service field of one bucket. The result can be negative when fields are negative, so
// callers clamp it.
double bucket_cost_sum(const app::HistoryBucket& b) {
    double sum = 0;
    for (const auto& s : kServices) sum += parse_cost(b.*s.field);
    return sum;
}

// NaN fails v > 0, so it also becomes 0.
double clamp_cost(double v) { return v > 0 ? v : 0; }

// Slot i holds the sum of kServices[i] over all buckets. Negative values are kept so totals can
// offset each other.
std::array<double, kServiceCount> service_totals(const std::vector<app::HistoryBucket>& buckets) {
    std::array<double, kServiceCount> totals{};
    for (const auto& b : buckets)
        for (std::size_t i = 0; i < kServiceCount; ++i) totals[i] += parse_cost(b.*kServices[i].field);
    return totals;
}

// Rows list only services with a positive total, largest first. The stable sort keeps table order
// for equal totals. Each row's index k is its line offset, which by_service uses for placement and
// for stopping at the card height.
std::vector<ServiceRow> service_rows(const std::array<double, kServiceCount>& totals, std::uint16_t width) {
    double grand = 0;
    for (double v : totals) grand += v;
    grand = clamp_cost(grand);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < kServiceCount; ++i)
        if (totals[i] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
    double largest = 0;
    for (std::size_t i : order) largest = std::max(largest, totals[i]);
    // The tiny floor keeps the division finite when every total is zero, although the loop below
    // then has no rows.
    const double scale = std::max(largest, 0x1p-52);
    // The bar takes the width left after 26 columns of label, amount and share, capped at 12
    // cells. Example: a width of 34 gives 8 cells, and a width under 27 gives no bar.
    const std::size_t bar_len = std::min<std::size_t>(quorral_utils::tui::sat_sub(width, 26), 12);
    std::vector<ServiceRow> rows;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const double total = totals[order[k]];
        // Example: with 8 cells, a total half the largest rounds to 4 filled and 4 empty. The
        // largest total always fills the whole bar.
        const double filled = std::clamp(std::round(total / scale * static_cast<double>(bar_len)), 0.0, 65535.0);
        const auto f = std::min(static_cast<std::size_t>(filled), bar_len);
        // The share is against the clamped grand total of all services, so the shares of the
        // listed rows can add up to more than 100 when some totals are negative.
        const double share = grand > 0 ? total / grand * 100.0 : 0.0;
        rows.push_back({k, fmt::format(" {:<11}", kServices[order[k]].label), repeat("█", f) + repeat("░", bar_len - f),
                        fmt::format("  ${:>10}", quorral_utils::money::format_dollars(total)),
                        fmt::format("  {:>3.0f}%", share)});
    }
    return rows;
}

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

struct WindowInfo {
    std::string_view name;
    std::string_view phrase;
};
constexpr std::array<WindowInfo, 4> kWindows{
    {{"1H", "last 1 hour"}, {"24H", "last 24 hours"}, {"7D", "last 7 days"}, {"30D", "last 30 days"}}};
constexpr std::array<std::string_view, 3> kPresetNames{"All", "Usage", "Cost"};

enum class Kind { Spend, Tokens, Requests, ByService };

// Any preset other than Usage and Cost, such as All, shows all four charts.
std::vector<Kind> kinds_of(app::ChartPreset p) {
    switch (p) {
        case app::ChartPreset::Usage: return {Kind::Spend, Kind::Tokens, Kind::Requests};
        case app::ChartPreset::Cost: return {Kind::Spend, Kind::ByService};
        default: return {Kind::Spend, Kind::Tokens, Kind::Requests, Kind::ByService};
    }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A dollar amount scaled to millionths for the bar chart; too large saturates, NaN is 0.
std::uint64_t micro_dollars(double v) {
    if (!(v > 0)) return 0;
    double scaled = v * 1'000'000.0;
    if (scaled >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

void put(tui::Buffer& buf, Rect area, const Line& line) {
    // Zero-size areas are skipped before rendering.
    if (area.is_empty()) return;
    line.render(area, buf);
}

// Draws one chart card at a time for the current window. It keeps references to the App and the
// bucket list, so it must not outlive either. The constructor indexes kWindows with the window
// value, which must therefore be below 4.
class Drawer {
public:
    Drawer(app::App& app, const std::vector<app::HistoryBucket>& buckets) : app_(app), buckets_(buckets) {
        phrase_ = kWindows[static_cast<std::size_t>(app.metrics_view.window)].phrase;
    }

    void chart(tui::Buffer& buf, Rect area, Kind kind) const {
        const auto& t = app_.theme;
        std::vector<tui::charts::BarEntry> bars;
        std::string title, value;
        std::uint64_t divisor = 1;
        std::string prefix;
        switch (kind) {
            // Each bar is the clamped cost sum of one bucket, in millionths of a dollar. The
            // divisor of 1,000,000 turns the chart's values back into dollars.
            case Kind::Spend: {
                double total = 0;
                for (const auto& b : buckets_) {
                    double s = clamp_cost(bucket_cost_sum(b));
                    total += s;
                    bars.push_back({label(b), micro_dollars(s)});
                }
                title = "Spend";
                value = fmt::format("${} ({})", quorral_utils::money::format_dollars(clamp_cost(total)), phrase_);
                divisor = 1'000'000;
                prefix = "$";
                break;
            }
            case Kind::Tokens: {
                std::uint64_t total = 0;
                for (const auto& b : buckets_) {
                    // Negative token counts are counted as 0, both in the bar and in the total.
                    auto v = static_cast<std::uint64_t>(std::max<std::int64_t>(b.chat_tokens, 0));
                    total = saturating_add(total, v);
                    bars.push_back({label(b), v});
                }
                title = "Tokens";
                value = fmt::format("{} tokens ({})", count_text(total), phrase_);
                break;
            }
            case Kind::Requests: {
                std::uint64_t total = 0;
                for (const auto& b : buckets_) {
                    total = saturating_add(total, b.requests);
                    bars.push_back({label(b), b.requests});
                }
                title = "Requests";
                value = fmt::format("{} requests ({})", count_text(total), phrase_);
                break;
            }
            // The service breakdown draws its own card and rows instead of a bar chart, so it
            // returns here.
            case Kind::ByService: by_service(buf, area); return;
        }
        tui::charts::MetricCard card{title, value, t, t.highlight};
        // render_into draws the title and summary, and returns the space below them for the bars.
        Rect below = card.render_into(buf, area);
        // With no buckets, only the summary card is shown, with a zero total.
        if (bars.empty()) return;
        tui::charts::BarChartWidget chart{.entries = bars,
                                          .value_prefix = prefix,
                                          .divisor = 1,
                                          .theme = t,
                                          .bar_width = 2,
                                          .bar_gap = 1,
                                          .label_every = 3,
                                          .bar_color = t.highlight};
        // The divisor set for the kind is applied here, after construction.
        std::move(chart).value_divisor(divisor).render(below, buf);
    }

private:
    std::string label(const app::HistoryBucket& b) const {
        return format_bucket_label(b.timestamp, app_.utc_offset_secs,
                                   static_cast<std::uint8_t>(app_.metrics_view.window));
    }

    // The card's total uses the same clamped grand sum as service_rows, so the card header and the
    // row shares agree.
    void by_service(tui::Buffer& buf, Rect area) const {
        const auto& t = app_.theme;
        auto totals = service_totals(buckets_);
        double grand = 0;
        for (double v : totals) grand += v;
        grand = clamp_cost(grand);
        tui::charts::MetricCard card{"Cost by Service",
                                     fmt::format("${} ({})", quorral_utils::money::format_dollars(grand), phrase_), t,
                                     t.highlight};
        Rect inner = card.render_into(buf, area);
        if (inner.is_empty()) return;
        for (const auto& row : service_rows(totals, inner.width)) {
            // Rows that fall below the card's inner height are cut off. Rows arrive in increasing
            // index order, so the loop can stop at the first one.
            if (row.index >= inner.height) break;
            Line line;
            line.spans.emplace_back(row.label, fg(t.text));
            line.spans.emplace_back(row.bar, fg(t.highlight));
            line.spans.emplace_back(row.amount, fg(t.secondary));
            line.spans.emplace_back(row.share, fg(t.muted));
            put(buf, Rect{inner.x, static_cast<std::uint16_t>(inner.y + row.index), inner.width, 1}, line);
        }
    }

    app::App& app_;
    const std::vector<app::HistoryBucket>& buckets_;
    std::string_view phrase_;
};

}  // namespace

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    const std::uint16_t x = area.x, y = area.y, w = area.width, h = area.height;
    const std::uint16_t inset_w = tui::sat_sub(w, 2);
    // The heading sits in the top row and the window controls two rows below it, both indented two
    // columns.
    if (h >= 1) put(buf, Rect{static_cast<std::uint16_t>(x + 2), y, inset_w, 1}, Line("METRICS", fg(t.secondary)));

    const auto window = static_cast<std::size_t>(app.metrics_view.window);
    if (h >= 3) {
        Line controls;
        for (std::size_t i = 0; i < kWindows.size(); ++i) {
            if (i == window)
                controls.spans.emplace_back("[" + std::string(kWindows[i].name) + "]", fg(t.accent).bold());
            else
                controls.spans.emplace_back(" " + std::string(kWindows[i].name) + " ", fg(t.muted));
            // Separators follow only the first three of the four window names.
            if (i < 3) controls.spans.emplace_back("   ", fg(t.dim));
        }
        controls.spans.emplace_back("    [/] window", fg(t.dim));
        controls.spans.emplace_back("   [c] charts: ", fg(t.dim));
        controls.spans.emplace_back(std::string(kPresetNames[static_cast<std::size_t>(app.metrics_view.chart_preset)]),
                                    fg(t.secondary));
        put(buf, Rect{static_cast<std::uint16_t>(x + 2), static_cast<std::uint16_t>(y + 2), inset_w, 1}, controls);
    }

    const auto kinds = kinds_of(app.metrics_view.chart_preset);
    // Charts are laid out two per row, rounded up. Example: All has four kinds, giving 2 rows and
    // 19 * 2 + 1 = 39 content rows. Cost has two kinds, giving 1 row and 20 content rows.
    const std::uint16_t rows = static_cast<std::uint16_t>((kinds.size() + 1) / 2);
    const std::uint16_t content = static_cast<std::uint16_t>(19 * rows + 1);
    const Rect pane = Rect::make(x, tui::sat_add(y, 4), w, tui::sat_sub(h, 4));
    // The stored scroll offset is clamped against the current content and pane heights before it
    // is used.
    tui::scroll::fit(app.metrics_scroll, content, pane.height);
    // The pane is registered as a scroll region only when its content is taller than it.
    if (content > pane.height) app.scroll_regions.push_back({pane.x, pane.y, pane.width, pane.height, 24});

    static const std::vector<app::HistoryBucket> kNone;
    const auto& series = app.state.metrics_time_series;
    // Buckets are used only when the loaded series belongs to the selected window. Otherwise, the
    // static empty list gives zero totals and no bars until matching data arrives. Being static,
    // the list outlives the reference held by the Drawer.
    const auto& buckets = series.window == kWindows[window].name ? series.window_buckets : kNone;

    auto view = tui::scroll::ScrollView::begin(pane, content, app.metrics_scroll, t.background);
    const Rect c = view.content_area();
    Drawer drawer(app, buckets);
    for (std::uint16_t r = 0; r < rows; ++r) {
        // Each chart row is 18 rows tall, with a 1-row gap, in the scroll view's own content
        // coordinates.
        Rect row{c.x, static_cast<std::uint16_t>(1 + 19 * r), c.width, 18};
        auto parts = tui::Layout::horizontal(
                         {tui::Constraint::ratio(1, 2), tui::Constraint::length(1), tui::Constraint::ratio(1, 2)})
                         .split(row);
        drawer.chart(view.buffer(), parts[0], kinds[2 * r]);
        // A row with an odd last kind leaves its right half empty.
        if (2u * r + 1 < kinds.size()) drawer.chart(view.buffer(), parts[2], kinds[2 * r + 1]);
    }
    // finish draws the visible part of the scrolled content into the frame before the scrollbar is
    // drawn beside it.
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, pane, app.metrics_scroll, t);
}

}  // namespace vantelle::views::metrics
