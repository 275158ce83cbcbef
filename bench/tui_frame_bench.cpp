// Cost of one frame of the terminal toolkit: render a full 200x50 screen of mixed
// widgets (bordered blocks, wrapped paragraphs, a bar chart, a scroll view with its
// scrollbar) and diff it against the previous frame into escape sequences, for an
// unchanged frame and for a frame in which one line changed. Bytes written are reported
// per frame so that the output can be checked to follow the change, not the screen.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quorral_utils/tui/charts.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/theme.hpp"
#include "quorral_utils/tui/toolkit.hpp"

namespace tui = quorral_utils::tui;
using tui::Constraint;

namespace {

const std::string kLorem =
    "Terminal programs feel slow when a frame costs milliseconds. This paragraph wraps across "
    "several rows of its box, with words of different lengths, some punctuation, and a few "
    "longer words such as internationalisation and responsibilities to exercise the breaks. "
    "Unicode too: café, naïve, 日本語のテキスト, and a flag-free emoji-free line to stay simple.";

struct Screen {
    tui::theme::Theme theme = tui::theme::Theme::default_();
    std::vector<tui::charts::BarEntry> bars;
    std::vector<std::string> list;
    tui::scroll::Scroll scroll{5, 0, 0};

    Screen() {
        for (int i = 0; i < 40; ++i) {
            std::string label = "d";
            label += std::to_string(i);
            bars.push_back({label, static_cast<std::uint64_t>((i * 37) % 100 + 5)});
        }
        for (int i = 0; i < 80; ++i) {
            std::string entry = "Entry ";
            entry += std::to_string(i);
            entry += " · wallet 0x";
            entry += std::to_string(1000 + i * 7);
            list.push_back(entry);
        }
    }

    void render(tui::Frame& f, const std::string& status) {
        const auto rows =
            tui::Layout::vertical({Constraint::length(3), Constraint::min(0), Constraint::length(1)}).split(f.area());
        tui::Paragraph(
            tui::Text(tui::Line("Vantelle — dashboard", tui::Style{}.with_fg(theme.primary).bold()).centered()))
            .block(tui::Block::bordered()
                       .border_type(tui::BorderType::Rounded)
                       .border_style(tui::Style{}.with_fg(theme.surface)))
            .render(rows[0], f.buffer());
        const auto cols =
            tui::Layout::horizontal({Constraint::length(40), Constraint::percentage(50), Constraint::min(0)})
                .split(rows[1]);

        // Scroll view: the whole list drawn off-screen, the visible rows copied, a scrollbar.
        const tui::Rect pane = cols[0];
        scroll.content_height = static_cast<std::uint16_t>(list.size());
        scroll.viewport_height = pane.height;
        auto view = tui::scroll::ScrollView::begin(pane, scroll.content_height, scroll, theme.background);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const tui::Rect row{pane.x, static_cast<std::uint16_t>(i), view.content_area().width, 1};
            view.render_widget(tui::Line(list[i], tui::Style{}.with_fg(i % 2 ? theme.text : theme.secondary)), row);
        }
        std::move(view).finish(f);
        tui::scroll::render_scrollbar(f, pane, scroll, theme);

        // Wrapped paragraphs in boxes.
        const auto boxes =
            tui::Layout::vertical({Constraint::ratio(1, 3), Constraint::ratio(1, 3), Constraint::ratio(1, 3)})
                .split(cols[1]);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            tui::Paragraph(tui::Text(kLorem))
                .wrap({i % 2 == 0})
                .alignment(i == 1 ? tui::Alignment::Center : tui::Alignment::Left)
                .style(tui::Style{}.with_fg(theme.text))
                .block(tui::Block::bordered()
                           .title(" Notes " + std::to_string(i) + " ")
                           .border_style(tui::Style{}.with_fg(theme.surface)))
                .render(boxes[i], f.buffer());
        }

        // Bar chart in a box.
        tui::Block chart_box =
            tui::Block::bordered().title(" Volume ").border_style(tui::Style{}.with_fg(theme.surface));
        chart_box.render(cols[2], f.buffer());
        tui::charts::BarChartWidget{bars, "$", 1, theme, 2, 1, 3, theme.accent}.render(chart_box.inner(cols[2]),
                                                                                       f.buffer());

        tui::Paragraph(tui::Text(tui::Line(status, tui::Style{}.with_fg(theme.dim)))).render(rows[2], f.buffer());
    }
};

tui::Terminal make_terminal() { return std::move(*tui::Terminal::create(tui::AnsiBackend::capture({200, 50}))); }

const std::string kStatusA = "[q] Quit  [Tab] Next panel  [↑↓] Scroll   synced 12:00:01";
const std::string kStatusB = "[q] Quit  [Tab] Next panel  [↑↓] Scroll   synced 12:00:02";

void draw(tui::Terminal& term, Screen& s, const std::string& status) {
    auto r = term.draw([&](tui::Frame& f) { s.render(f, status); });
    if (!r) std::abort();
    term.backend().captured().clear();
}

// (a) An unchanged frame: full render, diff, nothing to write.
void BM_UnchangedFrame(benchmark::State& state) {
    Screen s;
    auto term = make_terminal();
    draw(term, s, kStatusA);
    const std::size_t first = term.last_bytes_written();
    std::size_t bytes = 0;
    for (auto _ : state) {
        draw(term, s, kStatusA);
        bytes += term.last_bytes_written();
    }
    state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
    state.counters["full_frame_bytes"] = static_cast<double>(first);
}

// (b) One line changed (the status line alternates).
void BM_OneLineChanged(benchmark::State& state) {
    Screen s;
    auto term = make_terminal();
    draw(term, s, kStatusA);
    std::size_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        draw(term, s, flip ? kStatusB : kStatusA);
        bytes += term.last_bytes_written();
    }
    state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

// (a) and (b) together, the figure the target applies to.
void BM_UnchangedThenOneLineChanged(benchmark::State& state) {
    Screen s;
    auto term = make_terminal();
    draw(term, s, kStatusA);
    bool flip = false;
    for (auto _ : state) {
        draw(term, s, flip ? kStatusB : kStatusA);  // unchanged
        flip = !flip;
        draw(term, s, flip ? kStatusB : kStatusA);  // one line changed
    }
}

}  // namespace

BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLineChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedThenOneLineChanged)->Unit(benchmark::kMicrosecond);
