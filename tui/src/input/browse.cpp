// Keys of the metrics, personas and models views.
#include <algorithm>

#include "input/views.hpp"
#include "net/http.hpp"
#include "quorral_utils/core/log.hpp"
#include "records/news.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using quorral_utils::tui::KeyCode;

// Moves a card index in a grid filled row by row, then scrolls so that card stays visible. It
// returns false for keys it does not handle, so callers can try their own keys next. With 3
// columns and 7 cards, Down from 5 stays put because 8 is past the end, and Up from 1 lands on 0.
bool move_in_grid(app::Scroll& scroll, std::size_t& i, std::size_t count, std::size_t columns, std::uint16_t pitch,
                  KeyCode code) {
    switch (code) {
        case KeyCode::Left:
            if (i % columns != 0) --i;
            break;
        case KeyCode::Right:
            // Right stops at the last column and at the last card, so with 7 cards index 6 stays
            // put.
            if (i % columns < columns - 1 && i + 1 < count) ++i;
            break;
        case KeyCode::Up: i = i >= columns ? i - columns : 0; break;
        case KeyCode::Down:
            if (count != 0 && i + columns < count) i += columns;
            break;
        default: return false;
    }
    // Even when the index did not move.
    views::cards::keep_card_in_view(scroll, i, columns, pitch);
    return true;
}

asio::awaitable<void> handle_metrics_input(app::App& app, KeyEvent key, ResultSender&, ActionSender& actions) {
    auto& v = app.metrics_view;
    auto& s = app.metrics_scroll;
    switch (key.code) {
        case KeyCode::Up:
            if (s.offset > 0) --s.offset;
            co_return;
        case KeyCode::Down: s.scroll_down(1); co_return;
        case KeyCode::Char:
            if (key.ch == 'c') {
                // Cycles the preset through its three values, keeps the new value in
                // pending_chart_preset, and sends it as an action naming the preset.
                v.chart_preset = static_cast<app::ChartPreset>((static_cast<int>(v.chart_preset) + 1) % 3);
                v.pending_chart_preset = v.chart_preset;
                actions.send(
                    app::UserAction{app::action::SetMetricsChartPreset{std::string(app::preset_name(v.chart_preset))}});
            } else if (key.ch == ']' || key.ch == '[') {
                // '[' adds 3 modulo 4 to step back, so from H1 (0) it wraps to D30 (3); ']' steps
                // forward and wraps from D30 to H1.
                const int step = key.ch == ']' ? 1 : 3;
                v.window = static_cast<app::MetricsWindow>((static_cast<int>(v.window) + step) % 4);
                v.pending_window = v.window;
                actions.send(app::UserAction{app::action::SetMetricsWindow{std::string(app::window_name(v.window))}});
            } else {
                co_return;
            }
            // The next frame measures the page afresh from its top.
            s = app::Scroll{};
            co_return;
        default: co_return;
    }
}

asio::awaitable<void> handle_personas_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    auto& v = app.personas_view;
    // Personas sit in a three-column grid whose rows are 9 apart; other keys are ignored.
    move_in_grid(v.scroll, v.selected, v.personas.size(), 3, 9, key.code);
    co_return;
}

asio::awaitable<void> handle_models_input(app::App& app, KeyEvent key, ResultSender&, ActionSender&) {
    auto& v = app.inference_view;
    if (key.code == KeyCode::Char && (key.ch == ']' || key.ch == '[')) {
        // There are five categories, and '[' adds 4 modulo 5 to step back. Selection and scroll
        // reset because the index counts only models of the newly chosen category.
        v.category = static_cast<std::uint8_t>((v.category + (key.ch == ']' ? 1 : 4)) % 5);
        v.selected = 0;
        v.scroll = app::Scroll{};
        co_return;
    }
    // The grid shows only the models of the current category, so movement is bounded by their
    // count rather than by the full list.
    const std::size_t count =
        static_cast<std::size_t>(std::count_if(v.models.begin(), v.models.end(), [&](const app::ModelInfo& m) {
            return views::inference::in_category(m, v.category);
        }));
    move_in_grid(v.scroll, v.selected, count, 2, 11, key.code);
}

}  // namespace vantelle::input
