// Frame fixtures and keys of the metrics, feeds, personas, settings and theme editor views.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/channels.hpp"
#include "app/version.hpp"
#include "frame_fixture.hpp"
#include "harness.hpp"
#include "input/input.hpp"
#include "input/views.hpp"
#include "views/center.hpp"
#include "views/metrics_math.hpp"

namespace vantelle {
namespace {

namespace tui = quorral_utils::tui;
using testing::Drawn;
using testing::trim;
using tui::KeyCode;
using tui::KeyEvent;
using tui::Rect;

// A whole-day timestamp, so adding hours and minutes to it yields labels such as 13:07 at offset
// 0. The bucket, persona and news fixtures all share it.
constexpr std::uint64_t kMar7 = 1709769600;  // 2024-03-07 00:00 UTC

using RenderFn = void (*)(tui::Frame&, app::App&, Rect);

// Renders one view into a fresh w×h buffer at the origin and returns the Drawn, which the tests
// query with text, cell, row and find. It clears scroll_regions first, so the regions seen after a
// draw are only the ones this render registered.
Drawn draw_view(RenderFn render, app::App& app, std::uint16_t w, std::uint16_t h) {
    Drawn d{tui::Buffer::empty(Rect{0, 0, w, h})};
    tui::Frame frame(d.buffer);
    // Tests assert the exact size of scroll_regions after a draw, so regions left over from an
    // earlier draw would make those counts wrong.
    app.scroll_regions.clear();
    render(frame, app, Rect{0, 0, w, h});
    return d;
}

// Repeats the box-drawing horizontal glyph n times to build an n-column rule. The glyph is
// multi-byte, so the string's byte size is larger than n.
std::string rule(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "─";
    return s;
}

// True when the cell's modifier set includes Bold.
bool is_bold(const tui::Cell& c) { return tui::contains(c.modifier, tui::Modifier::Bold); }

// One key through the dispatcher with the center focused; the user actions it queued.
std::vector<app::UserAction> press(app::App& app, KeyEvent key) {
    // Each press gets a private io_context, and both channels share one notifier on it. Running
    // the context drives handle_input until it finishes.
    boost::asio::io_context ctx;
    auto wake = std::make_shared<app::Notifier>(ctx.get_executor());
    auto [results, results_rx] = app::Channel<BackgroundResult>::make(wake);
    auto [actions, actions_rx] = app::Channel<app::UserAction>::make(wake);
    // With use_future, fut.get() rethrows any exception escaping the handler, so a throwing key
    // handler fails the test instead of passing silently.
    auto fut = boost::asio::co_spawn(ctx, input::handle_input(app, key, results, actions), boost::asio::use_future);
    ctx.run();
    fut.get();
    std::vector<app::UserAction> sent;
    while (auto a = actions_rx.try_receive()) sent.push_back(std::move(*a));
    return sent;
}
// Overload for special keys.
std::vector<app::UserAction> press(app::App& app, KeyCode code) { return press(app, KeyEvent::key(code)); }
// Overload for printable characters.
std::vector<app::UserAction> press(app::App& app, char c) { return press(app, KeyEvent::character(c)); }

// Gives a signed-in App showing the given view with the center panel focused, so press() reaches
// that view's key handling.
app::App center_app(app::View view) {
    app::App app;
    testing::signed_in(app);
    app.view = view;
    app.focus = app::FocusPanel::Center;
    return app;
}

// A scripted REST peer on the client's port for the length of a test.
class Scripted {
public:
    // Starts a node peer running the scripted server with the given route table, then exports its
    // port (overwriting any old value) so requests made during press() reach it. The variable is
    // process-wide, so only one Scripted can usefully exist at a time.
    explicit Scripted(const std::string& routes) : peer_({"http/scripted_server.js", routes}) {
        ::setenv("VANTELLE_REST_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    // Removes the port variable so later tests without a peer do not talk to this one.
    ~Scripted() { ::unsetenv("VANTELLE_REST_PORT"); }
    // Asks the peer for the log of requests it received and parses it. Each entry carries fields
    // such as method, path, headers and body, which the tests read.
    nlohmann::json requests() const {
        return nlohmann::json::parse(tui_harness::http_request(peer_.port(), "GET", "/__requests").second);
    }

private:
    // The running peer, owned for the object's lifetime.
    tui_harness::NodePeer peer_;
};

// ---- metrics ------------------------------------------------------------------

TEST(MetricsMath, BucketLabelsAndCounts) {
    // Each case is an epoch timestamp, an offset in seconds added to it, and a window index.
    // Windows 0 and 1 print HH:MM, and windows 2 and 3 print "Mon D".
    struct Label {
        std::uint64_t ts;
        std::int64_t offset;
        std::uint8_t window;
        const char* text;
    };
    // For example, kMar7 shifted by -60 lands on 23:59 of the day before. A time that an offset
    // would push before the epoch (100 - 1000) reads as the epoch itself, so it gives 00:00 or Jan
    // 1 rather than wrapping. Seven days before kMar7 falls on Feb 29.
    for (const auto& c : std::vector<Label>{{0, 0, 0, "00:00"},
                                            {kMar7 + 13 * 3600 + 7 * 60, 0, 1, "13:07"},
                                            {kMar7, 3600, 0, "01:00"},
                                            {kMar7, -60, 1, "23:59"},
                                            {100, -1000, 0, "00:00"},
                                            {100, -1000, 3, "Jan 1"},
                                            {kMar7, 0, 2, "Mar 7"},
                                            {kMar7 - 7 * 86400, 0, 3, "Feb 29"}}) {
        // The streamed values identify which case failed.
        EXPECT_EQ(views::metrics::format_bucket_label(c.ts, c.offset, c.window), c.text) << c.ts << " " << c.offset;
    }
    // Counts under 1000 print plainly; from 1000 they print with one decimal and a K or M suffix.
    // 999,999 rounds 999.999 to "1000.0K" because M starts only at a million, and 1,260,000 rounds
    // 1.26 to "1.3M".
    struct Count {
        std::uint64_t n;
        const char* text;
    };
    for (const auto& c : std::vector<Count>{
             {0, "0"}, {999, "999"}, {1000, "1.0K"}, {999'999, "1000.0K"}, {1'000'000, "1.0M"}, {1'260'000, "1.3M"}})
        EXPECT_EQ(views::metrics::count_text(c.n), c.text);
}

TEST(MetricsMath, CostByServiceRows) {
    // Totals indexed by service position. Only positive totals become rows, ordered largest first.
    std::array<double, views::metrics::kServiceCount> totals{};
    totals[0] = 3;                                         // Chat
    totals[1] = 1;                                         // Audio
    totals[3] = 1;                                         // Feeds: ties keep the service order
    totals[5] = -1;                                        // Storage: no row, but lowers the grand total
    totals[11] = 0;                                        // Boxes: no row
    // The label, amount and share columns keep fixed widths here; only the bar takes its length
    // from the width passed in.
    auto rows = views::metrics::service_rows(totals, 40);  // bars of 12
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, " Chat       ");
    EXPECT_EQ(rows[0].bar, "████████████");
    EXPECT_EQ(rows[0].amount, "  $         3");
    // The grand total 3 + 1 + 1 - 1 = 4 counts the negative storage total even though storage gets
    // no row, so Chat's share is 3 / 4.
    EXPECT_EQ(rows[0].share, "   75%");  // of 3 + 1 + 1 - 1
    EXPECT_EQ(rows[1].label, " Audio      ");
    // Bars scale to the largest row: Audio's 1 against Chat's 3 fills 12 / 3 = 4 cells and shades
    // the other 8.
    EXPECT_EQ(rows[1].bar, "████░░░░░░░░");
    EXPECT_EQ(rows[2].label, " Feeds      ");
    EXPECT_EQ(rows[2].index, 2u);
    // Narrower than 27 columns: no bar, the rest stays.
    rows = views::metrics::service_rows(totals, 26);
    EXPECT_EQ(rows[0].bar, "");
    EXPECT_EQ(rows[0].label + rows[0].amount + rows[0].share, " Chat         $         3   75%");
    // Costs that do not read count 0; a sum of negatives clamps to 0.
    EXPECT_EQ(views::metrics::parse_cost("abc"), 0.0);
    EXPECT_EQ(views::metrics::parse_cost("+1.5"), 1.5);
    EXPECT_EQ(views::metrics::parse_cost("+-1"), 0.0);
    EXPECT_EQ(views::metrics::parse_cost("nan"), 0.0);
    // clamp_cost floors negative values at 0.
    EXPECT_EQ(views::metrics::clamp_cost(-2), 0.0);
}

// A UTC offset of 0 makes bucket labels read in UTC. The selected window is always 24H, while the
// server's series window comes from the argument, so a test can feed buckets belonging to a
// different window.
app::App metrics_app(app::ChartPreset preset, std::string server_window) {
    app::App app = center_app(app::View::Metrics);
    app.utc_offset_secs = 0;
    app.metrics_view.window = app::MetricsWindow::H24;
    app.metrics_view.chart_preset = preset;
    app.state.metrics_time_series.window = std::move(server_window);
    return app;
}

TEST(MetricsView, AllPresetWithoutTheSelectedWindowAt80x30) {
    app::App app = metrics_app(app::ChartPreset::All, "1H");
    app::HistoryBucket b;
    b.chat_cost = "5";
    // With series window "1H" against a selected 24H, the $5 chat bucket must not reach the
    // totals, which is why Spend later reads $0.
    app.state.metrics_time_series.window_buckets = {b};  // for 1H: not shown under 24H
    auto d = draw_view(views::metrics::render, app, 80, 30);
    const auto& t = app.theme;
    EXPECT_EQ(d.text(0, 0, 9), "  METRICS");
    EXPECT_EQ(d.cell(2, 0).fg, t.secondary);
    // The selected window is shown in brackets; unselected ones get spaces where the brackets
    // would be, so every entry keeps the same width.
    const std::string controls = std::string(" 1H ") + "   " + "[24H]" + "   " + " 7D " + "   " + " 30D " +
                                 "    [/] window" + "   [c] charts: " + "All";
    EXPECT_EQ(d.text(2, 2, static_cast<std::uint16_t>(controls.size())), controls);
    // Column 9 = 2 + len(" 1H ") + 3 spaces, the opening bracket of the selected "[24H]".
    EXPECT_EQ(d.cell(9, 2).fg, t.accent);  // "[24H]"
    EXPECT_TRUE(is_bold(d.cell(9, 2)));
    // Column 3 is the "1" of the unselected " 1H ".
    EXPECT_EQ(d.cell(3, 2).fg, t.muted);
    // The last column of the control line, the final letter of the preset name.
    EXPECT_EQ(d.cell(2 + static_cast<std::uint16_t>(controls.size()) - 1, 2).fg, t.secondary);

    // Two chart rows: 39 content rows in a 26-row pane.
    EXPECT_EQ(app.metrics_scroll.content_height, 39);
    // The pane starts at row 4, so 30 - 4 = 26 rows are visible.
    EXPECT_EQ(app.metrics_scroll.viewport_height, 26);
    ASSERT_EQ(app.scroll_regions.size(), 1u);
    EXPECT_EQ(app.scroll_regions[0].y, 4);
    EXPECT_EQ(app.scroll_regions[0].height, 26);
    EXPECT_EQ(app.scroll_regions[0].target, 24);
    // The scrollbar sits in the last column, starting at the region's top row.
    EXPECT_EQ(d.text(79, 4, 1), "▐");

    EXPECT_EQ(d.text(0, 4, 3), "   ");  // the blank row above the first chart row
    EXPECT_EQ(d.text(0, 5, 1), "╭");
    EXPECT_EQ(d.text(1, 6, 7), " Spend ");
    EXPECT_EQ(d.cell(2, 6).fg, t.dim);
    EXPECT_EQ(d.text(1, 7, 19), " $0 (last 24 hours)");
    EXPECT_EQ(d.cell(2, 7).fg, t.highlight);
    EXPECT_TRUE(is_bold(d.cell(2, 7)));
    // find returns the screen rows on which the text occurs. In the All preset, the tokens and
    // requests summaries land on separate rows (7 and 26).
    auto tokens = d.find(" 0 tokens (last 24 hours)");
    ASSERT_EQ(tokens, std::vector<std::uint16_t>{7});
    EXPECT_EQ(d.find(" 0 requests (last 24 hours)"), std::vector<std::uint16_t>{26});
    EXPECT_EQ(d.find(" Cost by Service "), std::vector<std::uint16_t>{25});
    EXPECT_TRUE(d.find("█").empty());  // no bars without buckets

    // Scrolled to the end: the offset is clamped to 39 - 26.
    app.metrics_scroll.offset = 500;
    draw_view(views::metrics::render, app, 80, 30);
    EXPECT_EQ(app.metrics_scroll.offset, 13);
}

// With only the cost charts, 20 content rows fit the 26-row pane. No scroll region is registered
// and the offset stays at 0.
TEST(MetricsView, CostPresetWithBucketsFitsWithoutScrolling) {
    app::App app = metrics_app(app::ChartPreset::Cost, "24H");
    std::vector<app::HistoryBucket> buckets(3);
    // Hourly buckets from kMar7, so the last one is labelled 02:00.
    for (std::size_t i = 0; i < 3; ++i) buckets[i].timestamp = kMar7 + 3600 * i;
    buckets[0].chat_cost = "1.5";
    buckets[1].stt_cost = "0.5";
    buckets[1].feed_cost = "0.25";
    buckets[2].chat_cost = "-3";       // a negative bucket counts 0 in Spend
    buckets[2].storage_cost = "oops";  // does not read: 0
    buckets[1].requests = 7;
    app.state.metrics_time_series.window_buckets = buckets;
    auto d = draw_view(views::metrics::render, app, 80, 30);
    // The content is shorter than the 26-row viewport, so no scrolling is needed.
    EXPECT_EQ(app.metrics_scroll.content_height, 20);
    EXPECT_TRUE(app.scroll_regions.empty());
    EXPECT_EQ(app.metrics_scroll.offset, 0);
    // Spend clamps each bucket before summing: 1.5 + (0.5 + 0.25) + max(-3, 0) = 2.25, with the
    // unreadable storage text adding 0.
    EXPECT_EQ(d.text(1, 7, 22), " $2.25 (last 24 hours)");
    // Cost by Service on the right: the shares are of all twelve totals (1.5 - 3 + 0.5 + 0.25 < 0: grand 0).
    auto right = d.find(" Cost by Service ");
    ASSERT_EQ(right, std::vector<std::uint16_t>{6});
    auto audio = d.find(" Audio      ");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0], 9);
    const std::string row = d.row(9);
    // The card is 37 wide inside: bars of 11, and the share runs past the right edge.
    EXPECT_NE(row.find("│ Audio      ███████████  $       0.5 │"), std::string::npos) << row;
    // Feeds' 0.25 is half of Audio's 0.5: 11 × 0.5 = 5.5 shows as 6 filled cells.
    EXPECT_NE(d.row(10).find("│ Feeds      ██████░░░░░  $      0.25 │"), std::string::npos) << d.row(10);
    // Recomputes the rows outside the view to read the share column that the card cuts off. Audio
    // and Feeds are the only positive totals, and the clamped grand total of 0 makes their shares
    // 0%.
    auto rows = views::metrics::service_rows(views::metrics::service_totals(buckets), 37);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].share, "    0%");
    EXPECT_EQ(d.find(" Chat ").size(), 0u);  // -1.5 in all: no row
    // Bars in highlight with the last bucket's label under them.
    auto bars = d.find("██");
    ASSERT_FALSE(bars.empty());
    // 02:00 is the last bucket's time, kMar7 plus two hours.
    EXPECT_FALSE(d.find("02:00").empty());
}

TEST(MetricsKeys, PresetWindowAndScroll) {
    app::App app = metrics_app(app::ChartPreset::All, "24H");
    std::vector<std::string> presets;
    // Each 'c' sends exactly one SetMetricsChartPreset naming the next preset in lowercase.
    // Starting from All, three presses pass usage and cost and return to all.
    for (int i = 0; i < 3; ++i) {
        auto sent = press(app, 'c');
        ASSERT_EQ(sent.size(), 1u);
        presets.push_back(std::get<app::action::SetMetricsChartPreset>(sent[0].value).preset);
    }
    EXPECT_EQ(presets, (std::vector<std::string>{"usage", "cost", "all"}));
    // After a full cycle the shown preset and the pending one both end at All.
    EXPECT_EQ(app.metrics_view.chart_preset, app::ChartPreset::All);
    EXPECT_EQ(app.metrics_view.pending_chart_preset, app::ChartPreset::All);
    // Uppercase C is not bound and queues nothing.
    EXPECT_TRUE(press(app, 'C').empty());

    app.metrics_view.window = app::MetricsWindow::H1;
    // '[' steps back through 1H, 24H, 7D, 30D and wraps, so from 1H it asks for 30D. The view
    // moves to that window, which is why the next ']' wraps forward to 1H.
    auto sent = press(app, '[');
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<app::action::SetMetricsWindow>(sent[0].value).window, "30D");
    sent = press(app, ']');
    EXPECT_EQ(std::get<app::action::SetMetricsWindow>(sent[0].value).window, "1H");
    // The requested window stays pending until the server reports it.
    EXPECT_EQ(app.metrics_view.pending_window, app::MetricsWindow::H1);

    // Up at the top and Down at the end stay; a switch returns to the top.
    draw_view(views::metrics::render, app, 80, 30);
    press(app, KeyCode::Up);
    EXPECT_EQ(app.metrics_scroll.offset, 0);
    for (int i = 0; i < 20; ++i) press(app, KeyCode::Down);
    // Twenty Downs stop at 39 - 26 = 13.
    EXPECT_EQ(app.metrics_scroll.offset, 13);
    // This ']' moves the pending window from 1H to 24H. Any window switch resets the whole scroll
    // to its default.
    press(app, ']');
    EXPECT_EQ(app.metrics_scroll, app::Scroll{});
    // The server's echo of the pending window ends the wait.
    app::UiState s = app.state;
    // The state now reports 24H, the pending window set by the last ']', so the pending value
    // clears.
    s.settings.metrics_window = "24H";
    app.apply_server_state(s);
    EXPECT_FALSE(app.metrics_view.pending_window);
}

// ---- personas -----------------------------------------------------------------

app::PersonaEntry persona(std::string name, std::string model, std::uint64_t turns) {
    // id is copied from name before name is moved into p.name. Swapping the two lines would leave
    // id empty.
    app::PersonaEntry p;
    p.id = name;
    p.name = std::move(name);
    p.model = std::move(model);
    p.turn_count = turns;
    p.last_active_at = kMar7;
    return p;
}

TEST(PersonasView, EmptyListText) {
    app::App app = center_app(app::View::Personas);
    auto d = draw_view(views::personas::render, app, 80, 20);
    EXPECT_EQ(trim(d.row(0)), "PERSONAS");
    EXPECT_EQ(d.text(0, 2, 13), "  No personas");
    EXPECT_EQ(d.cell(2, 2).fg, app.theme.muted);
    // The empty state draws fixed help text at rows 4, 6 and 7 and registers no scroll region.
    EXPECT_EQ(trim(d.row(4)), "Create and manage personas via the Vantelle Telegram bot.");
    EXPECT_EQ(trim(d.row(6)), "Personas are AI companions with persistent memory and");
    EXPECT_EQ(trim(d.row(7)), "evolving relationships. Billed per token to your credits.");
    EXPECT_EQ(d.cell(2, 7).fg, app.theme.dim);
    EXPECT_TRUE(app.scroll_regions.empty());
}

TEST(PersonasView, GridCardsAndText) {
    app::App app = center_app(app::View::Personas);
    auto& v = app.personas_view;
    v.personas = {persona("Ada", "abcdefghijklmnopqrstuv", 12345), persona("Bo", "m", 1), persona("Cy", "m", 2),
                  persona("Di", "m", 3)};
    // A simple-chat persona is labelled "Chat" where the others say "Persona"; x 30 is that text
    // in the second card (4 + 26).
    v.personas[1].is_simple_chat = true;
    auto d = draw_view(views::personas::render, app, 80, 30);
    const auto& t = app.theme;
    // Cards (80 - 8) / 3 = 24 wide, 26 apart; the fourth alone on the second row.
    EXPECT_EQ(v.scroll.content_height, 17);
    EXPECT_TRUE(app.scroll_regions.empty());
    EXPECT_EQ(d.text(2, 2, 24), "╭──────────────────────╮");
    EXPECT_EQ(d.cell(2, 2).fg, t.primary);
    EXPECT_EQ(d.cell(2, 2).bg, t.mantle);
    EXPECT_EQ(d.text(4, 3, 3), "Ada");
    EXPECT_EQ(d.cell(4, 3).fg, t.accent);
    // The rule under the name spans 20 columns: the card's 24 minus a border and a padding column
    // on each side.
    EXPECT_EQ(d.text(4, 4, 20), rule(20));
    EXPECT_EQ(d.text(4, 5, 7), "Persona");
    EXPECT_EQ(d.text(30, 5, 4), "Chat");
    EXPECT_EQ(d.text(4, 6, 20), "abcdefghijklmnopqrs…");  // two longer than 20: cut to 20 columns
    // The turn count is grouped in thousands and right-aligned inside the 20 columns, with the
    // value in highlight.
    EXPECT_EQ(d.text(4, 7, 20), "Turns         12,345");
    EXPECT_EQ(d.cell(18, 7).fg, t.highlight);
    // Unselected cards get no border, only the mantle fill.
    EXPECT_EQ(d.text(28, 2, 1), " ");  // not selected: no frame
    EXPECT_EQ(d.cell(28, 2).bg, t.mantle);
    EXPECT_EQ(d.text(4, 12, 2), "Di");  // content row 9 + 1
    EXPECT_EQ(d.cell(2, 11).bg, t.mantle);

    // A selection beyond the list marks the last card.
    v.selected = 9;
    // Selection 9 with four personas frames card 3, on the second card row, and leaves card 0
    // unframed.
    d = draw_view(views::personas::render, app, 80, 30);
    EXPECT_EQ(d.text(2, 11, 1), "╭");
    EXPECT_EQ(d.text(2, 2, 1), " ");

    // Wider: the last-active time fits beside its label.
    d = draw_view(views::personas::render, app, 110, 30);
    EXPECT_EQ(d.text(4, 8, 30), "Active    2024-03-07 00:00 UTC");
    // Cards under 8 columns: no text.
    d = draw_view(views::personas::render, app, 31, 30);
    EXPECT_TRUE(d.find("Ada").empty());
}

TEST(PersonasKeys, GridMoves) {
    app::App app = center_app(app::View::Personas);
    // Seven personas in three columns form the rows {0,1,2}, {3,4,5}, {6}.
    for (int i = 0; i < 7; ++i) app.personas_view.personas.push_back(persona("p" + std::to_string(i), "m", 0));
    struct Case {
        std::size_t from;
        KeyCode key;
        std::size_t to;
    };
    // Moves past a row end or into a missing card leave the selection unchanged: Right from 5,
    // Left from 6, and Down from 4 (no card 7). Up subtracts a row, and from the top row it lands
    // on 0. Enter does not move the selection.
    for (const auto& c : std::vector<Case>{{6, KeyCode::Right, 6},
                                           {6, KeyCode::Down, 6},
                                           {6, KeyCode::Up, 3},
                                           {6, KeyCode::Left, 6},
                                           {4, KeyCode::Left, 3},
                                           {4, KeyCode::Right, 5},
                                           {5, KeyCode::Right, 5},
                                           {1, KeyCode::Up, 0},
                                           {3, KeyCode::Down, 6},
                                           {4, KeyCode::Down, 4},
                                           {2, KeyCode::Enter, 2}}) {
        app.personas_view.selected = c.from;
        press(app, c.key);
        EXPECT_EQ(app.personas_view.selected, c.to) << c.from;
    }
    // Card 6 (row 2, rows 18..25) in a 10-row viewport.
    app.personas_view.scroll = {0, 26, 10};
    app.personas_view.selected = 3;
    press(app, KeyCode::Down);
    // Moving down aligns the card's bottom with the viewport: 26 - 10 = 16.
    EXPECT_EQ(app.personas_view.scroll.offset, 16);
    press(app, KeyCode::Up);
    // Moving up to card 3 aligns its top row, 9, with the top of the viewport.
    EXPECT_EQ(app.personas_view.scroll.offset, 9);
}

// ---- feeds ----------------------------------------------------------------------

app::NewsItemCompact news(std::string headline, std::optional<std::string> link, std::uint64_t ts) {
    app::NewsItemCompact n;
    // id is copied from headline before headline is moved.
    n.id = headline;
    n.source = "Wire";
    n.category = "tech";
    n.headline = std::move(headline);
    n.summary = "A summary.";
    n.link = std::move(link);
    n.timestamp = ts;
    return n;
}

TEST(FeedsView, EmptyListSubscribedAndNot) {
    struct Case {
        bool active;
        const char* status;
        const char* hint;
        const char* empty;
    };
    // Each case pairs the subscription state with its status word, its key hint and its empty-list
    // message.
    for (const auto& c : {Case{true, "Subscribed", "[Enter] Unsubscribe  [←/→] Browse Updates",
                               "No news items yet. Waiting for data..."},
                          Case{false, "Unsubscribed", "[Enter] Subscribe  [←/→] Browse Updates",
                               "Subscribe to a feed to view its content."}}) {
        app::App app = center_app(app::View::Feeds);
        app.state.feeds_active = c.active;
        // The hourly cost text appears verbatim in the card as "$0.0125/hr".
        app.state.news_hourly_cost = "0.0125";
        auto d = draw_view(views::feeds::render, app, 100, 30);
        const auto& t = app.theme;
        // Columns 49 | 2 | 47 inside (1, 1, 98, 29); the feed list has the keys.
        EXPECT_EQ(d.text(1, 1, 1), "┌");
        EXPECT_EQ(d.cell(1, 1).fg, t.primary);
        EXPECT_EQ(d.text(52, 1, 1), "┌");
        EXPECT_EQ(d.cell(52, 1).fg, t.surface);
        EXPECT_EQ(d.text(4, 3, 5), "Feeds");
        EXPECT_EQ(d.text(4, 5, 43), rule(43));
        // The feed card (content rows 4..12), framed in primary while selected.
        EXPECT_EQ(d.text(4, 7, 1), "╭");
        EXPECT_EQ(d.cell(4, 7).fg, t.primary);
        const std::string status = c.status;
        // The status is right-aligned across 39 columns: 39 - 9 ("News Feed") - status length
        // spaces. Its colour follows feeds_active.
        EXPECT_EQ(d.text(6, 8, 39), "News Feed" + std::string(39 - 9 - status.size(), ' ') + status);
        EXPECT_EQ(d.cell(44, 8).fg, c.active ? t.success : t.error);
        EXPECT_EQ(d.text(6, 10, 38), "Real-time crypto, politics, economics,");
        EXPECT_EQ(d.text(6, 13, 39), "Cost" + std::string(39 - 4 - 10, ' ') + "$0.0125/hr");
        EXPECT_EQ(d.text(6, 14, 39), "Last Update" + std::string(39 - 11 - 11, ' ') + "No data yet");
        // The feed column's key hint sits on row 28, the row above the outer bottom border.
        EXPECT_EQ(trim(d.text(2, 28, 47)), c.hint);
        // Right column: heading without a count, the waiting line, no cards and no region.
        EXPECT_EQ(d.text(55, 3, 12), "Feed Updates");
        EXPECT_EQ(d.text(55, 7, static_cast<std::uint16_t>(std::string(c.empty).size())), c.empty);
        EXPECT_EQ(d.cell(55, 7).fg, t.muted);
        EXPECT_TRUE(app.scroll_regions.empty());

        // With the items focused the hint is not drawn while there are no items.
        app.feeds_items_focused = true;
        d = draw_view(views::feeds::render, app, 100, 30);
        EXPECT_TRUE(d.find("View Details").empty());
        EXPECT_EQ(d.cell(52, 1).fg, t.primary);
        EXPECT_EQ(d.cell(4, 7).fg, t.background.value_or(t.crust));
    }
}

TEST(FeedsView, ItemCardsAndTheArticleModal) {
    app::App app = center_app(app::View::Feeds);
    app.state.feeds_active = true;
    app.state.news_items = {news("First headline", "https://example.org/a", kMar7), news("Second", std::nullopt, 0),
                            news("Third", std::nullopt, 0)};
    app.feeds_items_focused = true;
    app.news_selected = 7;  // beyond the list: the last card is framed
    auto d = draw_view(views::feeds::render, app, 100, 30);
    const auto& t = app.theme;
    EXPECT_EQ(d.text(55, 3, 16), "Feed Updates (3)");
    // Item cards start 12 rows apart and are 11 tall, so three items give 24 + 11 = 35 rows. The
    // viewport holds 21.
    EXPECT_EQ(app.news_scroll.content_height, 35);
    EXPECT_EQ(app.news_scroll.viewport_height, 21);
    ASSERT_EQ(app.scroll_regions.size(), 1u);
    // The region starts at x 52, the right column's border.
    EXPECT_EQ(app.scroll_regions[0].x, 52);
    EXPECT_EQ(app.scroll_regions[0].target, 5);
    // Card 0 at list row 0 (screen 7): source and category spread, headline, time.
    EXPECT_EQ(d.text(55, 7, 1), "╭");
    // Card 0 is not the selected one, so its frame uses the background colour.
    EXPECT_EQ(d.cell(55, 7).fg, t.background.value_or(t.crust));
    EXPECT_EQ(d.text(57, 8, 4), "Wire");
    EXPECT_EQ(d.cell(57, 8).fg, t.accent);
    EXPECT_EQ(d.text(57, 10, 14), "First headline");
    EXPECT_EQ(d.text(57, 16, 20), "2024-03-07 00:00 UTC");
    EXPECT_EQ(d.text(55, 19, 1), "╭");  // card 1 at list row 12
    EXPECT_EQ(trim(d.text(53, 28, 45)), "[Enter] View Details  [←] Back");

    // Scrolled to the end: card 2 at list row 24 shows framed in primary.
    app.news_scroll.offset = 99;
    d = draw_view(views::feeds::render, app, 100, 30);
    EXPECT_EQ(app.news_scroll.offset, 14);
    EXPECT_EQ(d.text(55, 17, 1), "╭");
    EXPECT_EQ(d.cell(55, 17).fg, t.primary);

    // The article modal shows the last item: no link.
    app.news_detail_open = true;
    d = draw_view(views::feeds::render, app, 100, 30);
    auto title = d.find("Article Details");
    ASSERT_EQ(title.size(), 1u);
    // (30 - 18) / 2 = 6.
    EXPECT_EQ(title[0], 6);  // 18 rows centred in 30
    EXPECT_FALSE(d.find("  <no link>").empty());
    EXPECT_FALSE(d.find("[Esc] Close").empty());
    EXPECT_TRUE(d.find("Open in Browser").empty());
    app.news_selected = 0;
    d = draw_view(views::feeds::render, app, 60, 30);
    // Below 70 columns the modal spans the full width, so its corner is at column 0.
    EXPECT_EQ(d.text(0, 6, 1), "╭");  // narrower than 70: the whole width
    EXPECT_FALSE(d.find("  https://example.org/a").empty());
    EXPECT_FALSE(d.find("[Enter] Open in Browser  [Esc] Close").empty());
    // No modal without items.
    app.state.news_items.clear();
    // With the modal flag still set but no items, nothing is drawn.
    d = draw_view(views::feeds::render, app, 100, 30);
    EXPECT_TRUE(d.find("Article Details").empty());
}

TEST(FeedsKeys, ColumnsItemsAndLinks) {
    app::App app = center_app(app::View::Feeds);
    // Right moves focus to the item column. With no items, Enter opens nothing and Down stays at
    // 0.
    press(app, KeyCode::Right);
    EXPECT_TRUE(app.feeds_items_focused);
    press(app, KeyCode::Enter);  // no items
    EXPECT_FALSE(app.news_detail_open);
    press(app, KeyCode::Down);
    EXPECT_EQ(app.news_selected, 0u);
    press(app, KeyCode::Left);
    EXPECT_FALSE(app.feeds_items_focused);

    // Every item carries a link without an http or https scheme.
    for (int i = 0; i < 5; ++i) app.state.news_items.push_back(news("n" + std::to_string(i), "javascript:alert(1)", 0));
    app.feeds_items_focused = true;
    // Five cards give 4 × 12 + 11 = 59 rows of content in a 20-row viewport.
    app.news_scroll = {0, 59, 20};
    app.news_selected = 4;
    // Down on the last item stays on it.
    press(app, KeyCode::Down);
    EXPECT_EQ(app.news_selected, 4u);
    app.news_selected = 0;
    press(app, KeyCode::Up);
    EXPECT_EQ(app.news_selected, 0u);
    EXPECT_EQ(app.news_scroll.offset, 0);
    press(app, KeyCode::Down);
    press(app, KeyCode::Down);  // item 2: rows 24..34 in a 20-row viewport
    EXPECT_EQ(app.news_selected, 2u);
    // Item 2's bottom row 34 is brought to the viewport's bottom: 35 - 20 = 15.
    EXPECT_EQ(app.news_scroll.offset, 15);
    press(app, ' ');  // Space does nothing in the item column
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.news_detail_open);
    // A link that is not http or https never reaches the browser.
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.news_detail_open);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].message, "Failed to open URL: not an http or https link");
    EXPECT_EQ(app.notifications[0].kind, tui::notification::NotificationKind::Error);
    // Without a link Enter only closes; Esc closes too.
    app.state.news_items[2].link.reset();
    app.news_detail_open = true;
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.news_detail_open);
    // Closing without a link adds no notification.
    EXPECT_EQ(app.notifications.size(), 1u);
    app.news_detail_open = true;
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.news_detail_open);
}

// ---- settings -------------------------------------------------------------------

TEST(SettingsView, WideFormAt80x50) {
    app::App app = center_app(app::View::Settings);
    // Copies the saved settings into the form, so nothing counts as changed and row 0 stays blank.
    app.settings_view.load_from(app.state.settings);
    auto d = draw_view(views::settings::render, app, 80, 50);
    const auto& t = app.theme;
    EXPECT_TRUE(app.scroll_regions.empty());
    // The render records the width it laid out for.
    EXPECT_EQ(app.settings_view.content_width, 80);
    EXPECT_EQ(trim(d.row(0)), "");  // nothing unsaved
    EXPECT_EQ(d.text(0, 1, 10), "  Accounts");
    EXPECT_EQ(d.cell(2, 1).fg, t.muted);
    EXPECT_TRUE(is_bold(d.cell(2, 1)));
    EXPECT_EQ(d.text(0, 2, 80), rule(80));
    // Log Out: 40 % of the strip, selected: border and label in error.
    EXPECT_EQ(d.text(0, 3, 32), "╭" + rule(30) + "╮");
    EXPECT_EQ(d.cell(0, 3).fg, t.error);
    EXPECT_EQ(trim(d.text(1, 4, 30)), "Log Out");
    EXPECT_EQ(d.text(0, 6, 1), " ");
    EXPECT_EQ(d.text(0, 7, 12), "  Blockchain");
    // The RPC field at x 2, width 76, label row 10, value row 12 with the network's default as placeholder.
    EXPECT_EQ(d.text(2, 9, 1), "┌");
    EXPECT_EQ(d.cell(2, 9).fg, t.surface);
    EXPECT_EQ(d.text(3, 10, 15), " Custom RPC URL");
    EXPECT_EQ(d.cell(4, 10).fg, t.muted);
    EXPECT_EQ(d.text(2, 11, 1), "├");
    // An empty RPC field shows the selected network's default URL as a dim placeholder.
    EXPECT_EQ(d.text(4, 12, 24), "https://mainnet.base.org");
    EXPECT_EQ(d.cell(4, 12).fg, t.dim);
    EXPECT_EQ(d.text(4, 17, 6), "200000");
    EXPECT_EQ(d.text(4, 22, 6), "200000");
    // The network selector shows the selected name between arrows.
    EXPECT_EQ(trim(d.text(3, 25, 74)), "◀ Base ▶");
    EXPECT_EQ(d.text(0, 28, 9), "  Display");
    EXPECT_EQ(trim(d.text(1, 31, 30)), "Configure Theme");
    EXPECT_EQ(d.cell(0, 30).fg, t.muted);
    EXPECT_EQ(d.cell(9, 31).fg, t.secondary);
    EXPECT_EQ(d.text(0, 34, 10), "  Security");
    // Side by side at 42 columns and more.
    EXPECT_EQ(d.text(2, 36, 20), "╭" + rule(18) + "╮");
    EXPECT_EQ(d.text(24, 36, 20), "╭" + rule(18) + "╮");
    EXPECT_EQ(trim(d.text(3, 37, 18)), "Import Seed");
    EXPECT_EQ(trim(d.text(25, 37, 18)), "Export Seed");
    EXPECT_EQ(d.text(0, 40, 80), rule(80));
    EXPECT_EQ(trim(d.text(1, 42, 30)), "Save");
    // The version line is padded to the full width: the text before the version and the text after
    // it take 17 columns together, so 80 - 17 - version length spaces follow.
    EXPECT_EQ(d.text(0, 45, 80), "  Vantelle v" + std::string(kVersion) + " beta" +
                                     std::string(80 - 17 - std::string(kVersion).size(), ' '));
    EXPECT_EQ(d.cell(2, 45).fg, t.dim);

    // Selecting Save paints it in primary; an RPC row selection marks its field.
    app.settings_view.row = 8;
    app.settings_view.network.selected = 0;
    app.settings_view.sync_rpc_placeholder();
    d = draw_view(views::settings::render, app, 80, 50);
    EXPECT_EQ(d.cell(0, 41).fg, t.primary);
    // Log Out is no longer selected, so its border falls back to muted.
    EXPECT_EQ(d.cell(0, 3).fg, t.muted);
    EXPECT_EQ(d.text(0, 0, 41), "  ● Unsaved changes. Press Save to apply.");
    EXPECT_EQ(d.cell(2, 0).fg, t.error);
    EXPECT_EQ(d.text(4, 12, 35), "https://ethereum-rpc.publicnode.com");
    // Network 5 matches the saved settings, so the banner goes away. Row 1 selects the RPC field,
    // whose border turns secondary.
    app.settings_view.network.selected = 5;
    app.settings_view.row = 1;
    d = draw_view(views::settings::render, app, 80, 50);
    EXPECT_EQ(trim(d.row(0)), "");  // back to the saved network
    EXPECT_EQ(d.cell(2, 9).fg, t.secondary);
}

TEST(SettingsView, SeedButtonsStackBelow42Columns) {
    struct Case {
        std::uint16_t width;
        std::uint16_t export_row, export_x, save_row;
    };
    // At 41 columns Export Seed drops below Import Seed (x 2, row 40), pushing Save down 4 rows
    // from 41 to 45. At 42 it sits beside Import at x 24.
    for (const auto& c : {Case{41, 40, 2, 45}, Case{42, 36, 24, 41}}) {
        app::App app = center_app(app::View::Settings);
        app.settings_view.load_from(app.state.settings);
        auto d = draw_view(views::settings::render, app, c.width, 60);
        EXPECT_EQ(d.text(c.export_x, c.export_row, 1), "╭") << c.width;
        EXPECT_NE(d.row(c.export_row + 1).find("Export Seed"), std::string::npos) << c.width;
        EXPECT_NE(d.row(c.save_row + 1).find(" Save "), std::string::npos) << c.width;
        EXPECT_EQ(d.text(0, c.save_row, 1), "╭") << c.width;
    }
}

// Heights come from the last draw, which is why each case renders before pressing.
TEST(SettingsKeys, SaveRowStaysInViewWithTheDrawnHeights) {
    // A 6-row pane: wide pages put Save at 41..43, stacked ones at 45..47.
    struct Case {
        std::uint16_t width;
        std::uint16_t offset;
    };
    // Save is 3 rows tall. Its bottom row at the bottom of 6 rows gives 43 - 6 + 1 = 38 when wide
    // and 47 - 6 + 1 = 42 when stacked.
    for (const auto& c : {Case{80, 38}, Case{30, 42}}) {
        app::App app = center_app(app::View::Settings);
        app.settings_view.load_from(app.state.settings);
        draw_view(views::settings::render, app, c.width, 6);
        // Nine Downs stop at row 8, the last row.
        for (int i = 0; i < 9; ++i) press(app, KeyCode::Down);
        EXPECT_EQ(app.settings_view.row, 8u);
        EXPECT_EQ(app.settings_view.scroll.offset, c.offset) << c.width;
        auto d = draw_view(views::settings::render, app, c.width, 6);
        // Screen row 3 is Save's top border (41 - 38 or 45 - 42).
        EXPECT_EQ(d.text(0, 3, 1), "╭") << c.width;
        EXPECT_NE(d.row(4).find(" Save "), std::string::npos) << c.width;
        // Up from Save to Export Seed: its top row comes into view.
        press(app, KeyCode::Up);
        EXPECT_EQ(app.settings_view.row, 7u);
        d = draw_view(views::settings::render, app, c.width, 6);
        EXPECT_FALSE(d.find("Export Seed").empty()) << c.width;
    }
}

TEST(SettingsKeys, RowsNetworkAndSeedButtons) {
    app::App app = center_app(app::View::Settings);
    app.settings_view.load_from(app.state.settings);
    auto& sv = app.settings_view;
    // Rows 6 and 7 are Import and Export Seed, side by side; Left/Right and Up/Down both move
    // between them.
    sv.row = 6;
    press(app, KeyCode::Right);
    EXPECT_EQ(sv.row, 7u);
    press(app, KeyCode::Left);
    EXPECT_EQ(sv.row, 6u);
    press(app, KeyCode::Down);
    EXPECT_EQ(sv.row, 7u);
    press(app, KeyCode::Up);
    EXPECT_EQ(sv.row, 6u);
    // Up at row 0 stays.
    sv.row = 0;
    press(app, KeyCode::Up);
    EXPECT_EQ(sv.row, 0u);
    // Row 4 is the network selector. Right from index 7 wraps to 0 and refreshes the RPC
    // placeholder, and Left wraps back.
    sv.row = 4;
    sv.network.selected = 7;
    press(app, KeyCode::Right);
    EXPECT_EQ(sv.network.selected, 0u);
    EXPECT_EQ(sv.rpc_url_input.placeholder, "https://ethereum-rpc.publicnode.com");
    press(app, KeyCode::Left);
    EXPECT_EQ(sv.network.selected, 7u);
    // Editing a gas field takes every key, "q" included.
    sv.row = 2;
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.text_field_active());
    press(app, 'q');
    EXPECT_EQ(sv.erc20_gas_input.value, "q");
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.text_field_active());
    // Export needs an unlocked session; import opens fresh fields.
    sv.row = 7;
    app.state.session_active = false;
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.export_modal_open);
    ASSERT_FALSE(app.notifications.empty());
    EXPECT_EQ(app.notifications.back().message, "Wallet must be unlocked to export seed phrase");
    app.state.session_active = true;
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.export_modal_open);
    app.export_modal_open = false;
    // Import opens its modal at its first row.
    sv.row = 6;
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.import_modal_open);
    EXPECT_EQ(app.import_row, 0u);
}

TEST(SettingsKeys, GasLimitTexts) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::uint64_t> value;
    };
    // Empty text is accepted as "no value". One leading plus is allowed, and the full unsigned
    // 64-bit maximum parses. Zero, signs other than one plus, spaces, decimals and anything past
    // the 64-bit maximum are rejected.
    for (const auto& c : std::vector<Case>{{"", true, std::nullopt},
                                           {"21000", true, 21000},
                                           {"+21000", true, 21000},
                                           {"18446744073709551615", true, 18446744073709551615ull},
                                           {"0", false, {}},
                                           {"-5", false, {}},
                                           {"21 000", false, {}},
                                           {"21000.5", false, {}},
                                           {"+", false, {}},
                                           {"++1", false, {}},
                                           {" 1", false, {}},
                                           {"18446744073709551616", false, {}}}) {
        auto r = input::parse_gas_limit(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
}

TEST(SettingsKeys, SaveReadsModifiesAndWritesTheWholeRecord) {
    // The settings route answers twice in order: the record to read, then the reply to the write.
    Scripted peer(R"({
      "/api/settings": [{"status": 200, "json": {"network": "base", "keep": {"a": 1}, "erc20_gas_limit": 5,
                                                 "custom_rpc_url": "http://old"}},
                        {"status": 200, "json": {}}]
    })");
    app::App app = center_app(app::View::Settings);
    app.settings_view.load_from(app.state.settings);
    auto& sv = app.settings_view;
    // Network index 7 and a plus-prefixed gas text; the other form fields stay as loaded from the
    // default state.
    sv.network.selected = 7;
    sv.native_gas_input.value = "+300000";
    sv.row = 8;
    press(app, KeyCode::Enter);
    ASSERT_FALSE(app.notifications.empty());
    EXPECT_EQ(app.notifications.back().message, "Settings saved");
    // After saving, the form is no longer changed and its loaded flag is cleared.
    EXPECT_FALSE(sv.is_changed());
    EXPECT_FALSE(sv.loaded);
    auto seen = peer.requests();
    // One GET carrying the signed-in bearer token, then one POST.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer token");
    EXPECT_EQ(seen[1]["method"], "POST");
    // The POST keeps unknown keys such as "keep" as they were read, writes the selected network's
    // name, turns "+300000" into a number, and writes null for the empty ERC20 gas and RPC fields.
    auto body = nlohmann::json::parse(seen[1]["body"].get<std::string>());
    EXPECT_EQ(body, nlohmann::json::parse(R"({"network": "solana", "keep": {"a": 1}, "erc20_gas_limit": null,
                                              "native_gas_limit": 300000, "custom_rpc_url": null})"));
}

TEST(SettingsKeys, SaveStopsWhenTheSettingsCannotBeRead) {
    // A 2xx answer that is no JSON (or no object) never leads to a partial record being posted.
    for (const char* reply : {R"({"status": 200, "body": "<html>"})", R"({"status": 200, "json": [1, 2]})",
                              R"({"status": 500, "json": {"error": "down"}})"}) {
        Scripted peer(std::string(R"({"/api/settings": [)") + reply + R"(, {"status": 200, "json": {}}]})");
        app::App app = center_app(app::View::Settings);
        app.settings_view.load_from(app.state.settings);
        app.settings_view.erc20_gas_input.value = "21000";
        app.settings_view.row = 8;
        press(app, KeyCode::Enter);
        ASSERT_FALSE(app.notifications.empty());
        EXPECT_EQ(app.notifications.back().message, "Failed to save settings") << reply;
        EXPECT_TRUE(app.settings_view.is_changed());
        // Only the GET was made, and the form stays changed.
        EXPECT_EQ(peer.requests().size(), 1u) << reply;
    }
    // Invalid gas texts stop before any request; the ERC20 message wins.
    app::App app = center_app(app::View::Settings);
    app.settings_view.load_from(app.state.settings);
    // Both gas texts are invalid. The ERC20 check comes first and is the only notification, and no
    // peer is running for this case.
    app.settings_view.erc20_gas_input.value = "0";
    app.settings_view.native_gas_input.value = "x";
    app.settings_view.row = 8;
    press(app, KeyCode::Enter);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].message, "ERC20 Gas Limit must be a positive integer");
}

TEST(SettingsKeys, LogOutWithTheServerUnreachable) {
    ::setenv("VANTELLE_REST_PORT", std::to_string(tui_harness::free_port()).c_str(), 1);
    app::App app = center_app(app::View::Settings);
    app.state.wallets.push_back({});
    app.external_address = "0xabc";
    app.settings_view.row = 0;
    press(app, KeyCode::Enter);
    ::unsetenv("VANTELLE_REST_PORT");
    // Logging out clears the token, the external address and the wallets, and raises the
    // passphrase gate, even with the server unreachable.
    EXPECT_FALSE(app.admin_token);
    EXPECT_FALSE(app.external_address);
    EXPECT_TRUE(app.state.wallets.empty());
    EXPECT_TRUE(app.passphrase_gate);
    EXPECT_TRUE(app.onboarding);  // the wallet check failed: first-run onboarding
    EXPECT_EQ(app.onboarding_step, 0);
    // The view returns to the dashboard, and the result is still reported as "Logged out".
    EXPECT_EQ(app.view, app::View::Dashboard);
    ASSERT_FALSE(app.notifications.empty());
    EXPECT_EQ(app.notifications.back().message, "Logged out");
}

// ---- theme editor -----------------------------------------------------------------

TEST(ThemeView, HeaderSwatchesFieldsAndButtons) {
    app::App app = center_app(app::View::Settings);
    app.settings_view.theme_editor_open = true;
    app.theme_view.load_from(app.state.settings.theme);
    auto& f = app.theme_view.fields;
    // Fields 1–4 try colour texts with and without '#', a 5-digit one, and a word.
    f[1].value = "#a6e3a1";
    f[2].value = "a6e3a1";
    f[3].value = "#a6e3a";
    f[4].value = "red";
    auto d = draw_view(views::theme::render, app, 60, 60);
    const auto& t = app.theme;
    EXPECT_TRUE(app.scroll_regions.empty());
    // The header shows the active theme name in parentheses.
    EXPECT_EQ(d.text(0, 0, 30), "  Theme  (default)  [Esc] Back");
    EXPECT_EQ(d.cell(2, 0).fg, t.text);
    EXPECT_EQ(d.cell(9, 0).fg, t.accent);
    EXPECT_EQ(d.cell(20, 0).fg, t.dim);
    EXPECT_EQ(d.text(2, 2, 20), "╭" + rule(18) + "╮");
    // Row 0 (Load Theme) is selected, so its border is secondary.
    EXPECT_EQ(d.cell(2, 2).fg, t.secondary);  // row 0 selected
    EXPECT_EQ(trim(d.text(3, 3, 18)), "Load Theme");
    // Row 6 holds the Background label with its swatch; the empty default value gives a secondary
    // swatch.
    EXPECT_EQ(d.text(0, 6, 17), "  ██ Background  ");
    EXPECT_EQ(d.cell(5, 6).fg, t.secondary);
    struct Swatch {
        std::uint16_t row;
        tui::Color colour;
    };
    // Swatches are 3 rows apart from row 6. Valid hex, with or without '#', shows its colour, and
    // invalid text shows DarkGray.
    for (const auto& s : {Swatch{9, tui::Color::rgb(0xa6, 0xe3, 0xa1)}, Swatch{12, tui::Color::rgb(0xa6, 0xe3, 0xa1)},
                          Swatch{15, tui::Color::DarkGray}, Swatch{18, tui::Color::DarkGray}})
        EXPECT_EQ(d.cell(2, s.row).fg, s.colour) << s.row;
    // Fields at x 17, 28 wide, 3 rows each from row 5.
    EXPECT_EQ(d.text(17, 8, 1), "┌");
    EXPECT_EQ(d.text(44, 8, 1), "┐");
    EXPECT_EQ(d.text(18, 9, 7), "#a6e3a1");
    EXPECT_EQ(d.cell(18, 9).fg, t.secondary);
    EXPECT_EQ(d.text(2, 48, 20), "╭" + rule(18) + "╮");
    // Save Theme (row 15) is unselected, so its border is surface.
    EXPECT_EQ(d.cell(2, 48).fg, t.surface);
    EXPECT_EQ(trim(d.text(3, 49, 18)), "Save Theme");

    // Changing the state's active theme changes the header. Selecting row 15 moves the secondary
    // border to Save Theme.
    app.state.settings.active_theme = "dracula";
    app.theme_view.row = 15;
    d = draw_view(views::theme::render, app, 60, 60);
    EXPECT_EQ(d.text(0, 0, 30), "  Theme  (dracula)  [Esc] Back");
    EXPECT_EQ(d.cell(2, 48).fg, t.secondary);
    EXPECT_EQ(d.cell(2, 2).fg, t.surface);

    // 17 columns: labels only; a short pane scrolls with target 10.
    d = draw_view(views::theme::render, app, 17, 20);
    EXPECT_EQ(d.text(0, 6, 16), "  ██ Background ");
    EXPECT_TRUE(d.find("┌").empty());
    ASSERT_EQ(app.scroll_regions.size(), 1u);
    EXPECT_EQ(app.scroll_regions[0].target, 10);
}

TEST(ThemeKeys, ColourCheck) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Surrounding spaces are trimmed and leading '#' characters are skipped, even two of them.
    // Uppercase passes. Exactly six hex digits must remain; blank text or a bare '#' fail.
    for (const auto& c : std::vector<Case>{{"#a6e3a1", true},
                                           {"  ##A6E3A1 ", true},
                                           {"a6e3a1", true},
                                           {"#a6e3a", false},
                                           {"#a6e3a1ff", false},
                                           {"#a6e3g1", false},
                                           {"", false},
                                           {"   ", false},
                                           {"#", false}})
        EXPECT_EQ(input::is_hex_colour(c.text), c.ok) << c.text;
}

TEST(ThemeKeys, SaveListsInvalidFieldsOrSendsTheTextsAsTyped) {
    Scripted peer(R"({"/api/themes/save": {"status": 200, "json": {"status": "ok"}}})");
    app::App app = center_app(app::View::Settings);
    app.settings_view.theme_editor_open = true;
    app.theme_view.load_from(app.state.settings.theme);
    auto& f = app.theme_view.fields;
    // Every field set to "x". Background is left out of the error list, so only the other 13
    // labels appear and no request is sent.
    for (auto& field : f) field.value = "x";
    app.theme_view.row = 15;
    press(app, KeyCode::Enter);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].message,
              "Cannot save: empty or invalid fields: Primary, Secondary, Success, Error, Warning, Muted, Surface, "
              "Accent, Text, Highlight, Dim, Mantle, Crust");
    EXPECT_TRUE(peer.requests().empty());

    app.theme_view.load_from(app.state.settings.theme);
    // An empty Background and a primary with spaces and two '#' still pass the checks.
    f[0].value = "";  // Background is free
    f[1].value = " ##a6e3a1 ";
    app.theme_view.loaded = true;
    app.settings_view.loaded = true;
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.notifications.back().message, "Theme saved to custom.json");
    // Saving clears both loaded flags but leaves the editor open.
    EXPECT_FALSE(app.theme_view.loaded);
    EXPECT_FALSE(app.settings_view.loaded);
    EXPECT_TRUE(app.settings_view.theme_editor_open);
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);  // the save, then the state it leaves
    EXPECT_EQ(seen[0]["path"], "/api/themes/save");
    auto body = nlohmann::json::parse(seen[0]["body"].get<std::string>());
    // All 14 fields are posted with their texts exactly as typed, untrimmed.
    EXPECT_EQ(body.size(), 14u);
    EXPECT_EQ(body["primary"], " ##a6e3a1 ");
    EXPECT_EQ(body["background"], "");
}

// A saved or loaded theme is the active one at once: the heading, the picker's start
// and the colours read the server's state instead of waiting for its next push.
TEST(ThemeKeys, SaveAndLoadFetchTheServersActiveTheme) {
    // Builds one /api/state reply carrying the active theme name and its primary colour.
    auto state = [](const char* active, const char* primary) {
        return nlohmann::json{{"status", 200},
                              {"json",
                               {{"feeds_active", false},
                                {"backend_connected", true},
                                {"settings", {{"active_theme", active}, {"theme", {{"primary", primary}}}}}}}};
    };
    nlohmann::json routes = {
        {"/api/themes/save", {{"status", 200}, {"json", {{"status", "ok"}}}}},
        {"/api/themes", {{"status", 200}, {"json", {{"themes", {"ayu", "carbon", "custom"}}}}}},
        {"/api/themes/load", {{"status", 200}, {"json", {{"status", "ok"}, {"theme", {{"primary", "#82cfff"}}}}}}},
        {"/api/state",
         {state("custom", "#123abc"), state("carbon", "#82cfff"), {{"status", 500}, {"json", {{"error", "down"}}}}}}};
    Scripted peer(routes.dump());
    app::App app = center_app(app::View::Settings);
    app.state.settings.active_theme = "ayu";
    app.settings_view.theme_editor_open = true;
    app.theme_view.load_from(app.state.settings.theme);
    app.theme_view.fields[1].value = "#123abc";
    app.theme_view.row = 15;
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.notifications.back().message, "Theme saved to custom.json");
    // The state fetched after the save makes "custom" active at once and applies its primary
    // colour to app.theme.
    EXPECT_EQ(app.state.settings.active_theme, "custom");
    EXPECT_EQ(app.theme.primary, tui::theme::parse_hex_color("#123abc", tui::Color::Reset));
    EXPECT_TRUE(app.state_refreshed);
    Drawn heading = draw_view(views::theme::render, app, 60, 60);
    EXPECT_NE(heading.row(0).find("(custom)"), std::string::npos) << heading.row(0);

    app.theme_view.row = 0;
    press(app, KeyCode::Enter);
    ASSERT_TRUE(app.theme_picker_open);
    // The picker opens on the active theme's index in the fetched list ("custom" is 2), not on the
    // name held before the save.
    EXPECT_EQ(app.theme_picker_selected, 2u);  // custom, not ayu's 0
    // Up moves to "carbon". Enter loads it, fetches the state again and refills the fields from
    // the loaded theme.
    press(app, KeyCode::Up);
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.theme_picker_open);
    EXPECT_EQ(app.notifications.back().message, "Theme 'carbon' loaded");
    EXPECT_EQ(app.state.settings.active_theme, "carbon");
    EXPECT_EQ(app.theme_view.fields[1].value, "#82cfff");

    // The state cannot be read: the save still stands and the next push brings the theme.
    app.state_refreshed = false;
    app.theme_view.row = 15;
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.notifications.back().message, "Theme saved to custom.json");
    EXPECT_EQ(app.state.settings.active_theme, "carbon");
    EXPECT_FALSE(app.state_refreshed);
    std::vector<std::string> paths;
    for (const auto& r : peer.requests()) paths.push_back(r["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/themes/save", "/api/state", "/api/themes", "/api/themes/load",
                                               "/api/state", "/api/themes/save", "/api/state"}));
}

TEST(ThemeKeys, ThemeListOffersOnlyFileNames) {
    Scripted peer(R"({"/api/themes": [
      {"status": 200, "json": {"themes": ["dark", "../../etc/passwd", "a/b", "..", "custom"], "active": "custom"}},
      {"status": 200, "json": {"themes": "none"}},
      {"status": 500, "json": {"error": "down"}}]})");
    app::App app = center_app(app::View::Settings);
    app.settings_view.theme_editor_open = true;
    app.state.settings.active_theme = "custom";
    app.theme_view.row = 0;
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.theme_picker_open);
    EXPECT_EQ(app.theme_names, (std::vector<std::string>{"dark", "custom"}));
    // The selection is the active name's index in the filtered list.
    EXPECT_EQ(app.theme_picker_selected, 1u);
    app.theme_picker_open = false;
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.theme_picker_open);
    EXPECT_TRUE(app.theme_names.empty());
    EXPECT_EQ(app.theme_picker_selected, 0u);
    app.theme_picker_open = false;
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.theme_picker_open);
    EXPECT_EQ(app.notifications.back().message, "Failed to load theme list");
}

TEST(ThemeKeys, RowsKeepInViewAndEscCloses) {
    app::App app = center_app(app::View::Settings);
    app.settings_view.theme_editor_open = true;
    app.theme_view.load_from(app.state.settings.theme);
    draw_view(views::theme::render, app, 60, 10);
    // Sixteen Downs stop at row 15. Save Theme's rows 48..50 end at the bottom of 10 rows: 50 - 10
    // + 1 = 41.
    for (int i = 0; i < 16; ++i) press(app, KeyCode::Down);
    EXPECT_EQ(app.theme_view.row, 15u);
    EXPECT_EQ(app.theme_view.scroll.offset, 41);  // Save Theme 48..50 at the bottom of 10 rows
    press(app, KeyCode::Up);
    EXPECT_EQ(app.theme_view.scroll.offset, 41);  // Crust at 44..46 is visible
    // Row 14 focuses field 13, Crust.
    EXPECT_TRUE(app.theme_view.fields[13].focused);
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.text_field_active());
    // The first Esc only ends field editing; the second closes the editor.
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.text_field_active());
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.settings_view.theme_editor_open);
}

}  // namespace
}  // namespace vantelle
