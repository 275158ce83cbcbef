// Cost of one snapshot on the client: decoding a large "ui_state" message,
// merging it into the model, and drawing a 200x50 frame from the model.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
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

}  // namespace

BENCHMARK_MAIN();
