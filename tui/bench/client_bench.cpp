// Cost of one snapshot on the client: decoding a large "ui_state" message,
// merging it into the model, and drawing a 200x50 frame from the model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app.hpp"
#include "app/channels.hpp"
#include "input/input.hpp"
#include "net/links.hpp"
#include "quorral_utils/tui/terminal.hpp"
#include "views/layout.hpp"

namespace {

// A snapshot far larger than a typical one: many wallets, news, domains and a month of buckets.
std::string large_message(int variant) {
    nlohmann::json p = {{"feeds_active", true},
                        {"backend_connected", true},
                        {"credits_balance", "123.45"},
                        {"points_balance", variant}};
    for (int i = 0; i < 20; ++i)
        p["wallets"].push_back(
            {{"id", "w" + std::to_string(i)},
             {"wallet_type", i == 0 ? "Main" : "Agent"},
             {"label", "wallet " + std::to_string(i)},
             {"address", "0x" + std::string(40, 'a')},
             {"balances", {{{"token", "USDT"}, {"balance", "10.5"}}, {{"token", "ETH"}, {"balance", "0.1"}}}}});
    for (int i = 0; i < 100; ++i)
        p["news_items"].push_back({{"id", std::to_string(i)},
                                   {"timestamp", 1700000000 + i},
                                   {"category", "tech"},
                                   {"headline", std::string(80, 'h')},
                                   {"summary", std::string(600, 's')},
                                   {"source", "wire"},
                                   {"link", "https://example.invalid/" + std::to_string(i)}});
    for (int i = 0; i < 30; ++i)
        p["domains"].push_back({{"id", std::to_string(i)},
                                {"subdomain", "d" + std::to_string(i)},
                                {"full_domain", "d" + std::to_string(i) + ".example"},
                                {"local_port", 10000 + i}});
    for (int i = 0; i < 50; ++i)
        p["credit_transactions"].push_back({{"tx_type", "ChatInference"}, {"amount", "-0.01"}, {"timestamp", i}});
    nlohmann::json bucket = {{"timestamp", 1}, {"chat_tokens", 1000}, {"chat_cost", "0.1"}, {"requests", 5}};
    for (int i = 0; i < 720; ++i) p["metrics_time_series"]["hourly_buckets"].push_back(bucket);
    for (int i = 0; i < 30; ++i) p["metrics_time_series"]["daily_buckets"].push_back(bucket);
    nlohmann::json env = {{"type", "ui_state"}, {"timestamp", 1}, {"payload", p}};
    return env.dump();
}

void BM_DecodeSnapshot(benchmark::State& state) {
    std::string text = large_message(0);
    for (auto _ : state) benchmark::DoNotOptimize(vantelle::decode_ui_message(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSnapshot);

// A changed snapshot each time: merge and full redraw, the work of one tick after a change.
void BM_ApplyAndDraw(benchmark::State& state) {
    auto a = *vantelle::decode_ui_message(large_message(1));
    auto b = *vantelle::decode_ui_message(large_message(2));
    vantelle::app::App app;
    app.passphrase_gate = false;
    auto term = *quorral_utils::tui::Terminal::create(quorral_utils::tui::AnsiBackend::capture({200, 50}));
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = flip ? a : b;
        flip = !flip;
        state.ResumeTiming();
        app.apply_server_state(std::move(next));
        (void)term.draw([&](quorral_utils::tui::Frame& f) { vantelle::layout::render(f, app); });
        term.backend().captured().clear();
    }
}
BENCHMARK(BM_ApplyAndDraw);

// The usual case: the same snapshot again, compared and dropped.
void BM_ApplyUnchanged(benchmark::State& state) {
    auto a = *vantelle::decode_ui_message(large_message(1));
    vantelle::app::App app;
    app.apply_server_state(a);
    for (auto _ : state) {
        state.PauseTiming();
        auto same = a;
        state.ResumeTiming();
        app.apply_server_state(std::move(same));
    }
}
BENCHMARK(BM_ApplyUnchanged);

// The wallet view with 20 wallets and 50 history rows, signed in, focus on the center.
vantelle::app::App wallet_view_app() {
    auto snapshot = *vantelle::decode_ui_message(large_message(1));
    for (int i = 0; i < 50; ++i) {
        vantelle::app::TransactionRecord t;
        t.amount = "1.5";
        t.token = "USDT";
        t.from_label = "Main Wallet";
        t.to_label = "wallet " + std::to_string(i % 20);
        t.transaction_hash = "0x" + std::string(64, 'b');
        t.timestamp = 1700000000 + i;
        snapshot.transactions.push_back(t);
    }
    snapshot.metrics.burn_rate_per_hour = "0.5";
    vantelle::app::App app;
    app.passphrase_gate = false;
    app.admin_token = "token";
    app.apply_server_state(std::move(snapshot));
    app.view = vantelle::app::View::Wallet;
    app.focus = vantelle::app::FocusPanel::Center;
    return app;
}

// The whole 200x50 frame repainted: render, diff against an empty screen, encode and flush.
void BM_WalletFrameFull(benchmark::State& state) {
    auto app = wallet_view_app();
    auto term = *quorral_utils::tui::Terminal::create(quorral_utils::tui::AnsiBackend::capture({200, 50}));
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)term.clear();
        term.backend().captured().clear();
        state.ResumeTiming();
        (void)term.draw([&](quorral_utils::tui::Frame& f) { vantelle::layout::render(f, app); });
        bytes = term.last_bytes_written();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WalletFrameFull);

// One changed value per frame (the points figure): render, diff, flush of the change only.
void BM_WalletFrameChanged(benchmark::State& state) {
    auto app = wallet_view_app();
    auto term = *quorral_utils::tui::Terminal::create(quorral_utils::tui::AnsiBackend::capture({200, 50}));
    std::int64_t points = 0;
    for (auto _ : state) {
        app.state.points_balance = ++points % 1000;
        (void)term.draw([&](quorral_utils::tui::Frame& f) { vantelle::layout::render(f, app); });
        term.backend().captured().clear();
    }
}
BENCHMARK(BM_WalletFrameChanged);

// A key to the changed frame: "s" opens the send pop-up, Esc closes it; each press goes
// through the dispatcher and is followed by the redraw the loop makes.
void BM_KeyToFrame(benchmark::State& state) {
    namespace tui = quorral_utils::tui;
    auto app = wallet_view_app();
    auto term = *tui::Terminal::create(tui::AnsiBackend::capture({200, 50}));
    (void)term.draw([&](tui::Frame& f) { vantelle::layout::render(f, app); });
    boost::asio::io_context ctx;
    auto wake = std::make_shared<vantelle::app::Notifier>(ctx.get_executor());
    auto [results, results_rx] = vantelle::app::Channel<vantelle::BackgroundResult>::make(wake);
    auto [actions, actions_rx] = vantelle::app::Channel<vantelle::app::UserAction>::make(wake);
    bool open = false;
    for (auto _ : state) {
        auto key = open ? tui::KeyEvent::key(tui::KeyCode::Esc) : tui::KeyEvent::character('s');
        open = !open;
        auto fut = boost::asio::co_spawn(ctx, vantelle::input::handle_input(app, key, results, actions),
                                         boost::asio::use_future);
        ctx.restart();
        ctx.run();
        benchmark::DoNotOptimize(fut.get());
        (void)term.draw([&](tui::Frame& f) { vantelle::layout::render(f, app); });
        term.backend().captured().clear();
    }
}
BENCHMARK(BM_KeyToFrame);

// The wallet app above plus keys, models and personas, on the given view.
vantelle::app::App full_app(int view, bool theme_editor) {
    using vantelle::app::View;
    auto app = wallet_view_app();
    for (int i = 0; i < 20; ++i) {
        auto n = std::to_string(i);
        app.keys_view.keys.push_back({"k" + n, "vtl_" + n, "key " + n, 1700000000, 1700000500});
        vantelle::app::ModelInfo m;
        m.id = "vendor/model-" + n;
        m.name = "Model " + n;
        m.context_length = 128000;
        m.max_output_tokens = 8192;
        m.input_modalities = {"text"};
        m.output_modalities = {"text"};
        app.inference_view.models.push_back(m);
        app.personas_view.personas.push_back({"p" + n, "Persona " + n, "model", false, 1700000000, 1700000600, 42});
    }
    app.keys_view.loaded = app.inference_view.loaded = app.personas_view.loaded = true;
    app.view = static_cast<View>(view);
    app.settings_view.theme_editor_open = theme_editor;
    return app;
}

// Every view at 200x50 with full data: the whole frame repainted, as in BM_WalletFrameFull.
// Args = view number, theme editor open.
void BM_ViewFrameFull(benchmark::State& state) {
    auto app = full_app(static_cast<int>(state.range(0)), state.range(1) != 0);
    state.SetLabel(app.settings_view.theme_editor_open ? "Theme" : std::string(vantelle::app::view_name(app.view)));
    auto term = *quorral_utils::tui::Terminal::create(quorral_utils::tui::AnsiBackend::capture({200, 50}));
    for (auto _ : state) {
        state.PauseTiming();
        (void)term.clear();
        term.backend().captured().clear();
        state.ResumeTiming();
        (void)term.draw([&](quorral_utils::tui::Frame& f) { vantelle::layout::render(f, app); });
    }
}
BENCHMARK(BM_ViewFrameFull)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0}})->Args({8, 1});

// Writes the bytes the terminal receives for every view (a full repaint, then frames that
// change the points figure and the focused panel) at three sizes into one file per view,
// so that a faster encoder or diff can be checked byte for byte against an older build.
int dump_frames(const std::string& dir) {
    namespace tui = quorral_utils::tui;
    const tui::Size sizes[] = {{200, 50}, {120, 40}, {80, 24}};
    for (int v = 0; v <= 9; ++v) {
        std::string bytes;
        for (const auto size : sizes) {
            auto app = full_app(v == 9 ? 8 : v, v == 9);
            auto term = *tui::Terminal::create(tui::AnsiBackend::capture(size));
            for (int frame = 0; frame < 12; ++frame) {
                app.state.points_balance = frame * 37;
                app.focus = static_cast<vantelle::app::FocusPanel>(frame / 4 % 3);
                (void)term.draw([&](tui::Frame& f) { vantelle::layout::render(f, app); });
            }
            bytes += term.backend().captured();
        }
        const std::string path = dir + "/view" + std::to_string(v) + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("VANTELLE_FRAME_DUMP")) return dump_frames(dir);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
