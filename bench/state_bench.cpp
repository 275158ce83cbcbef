// Cost of one /ws/ui push and of one GET /api/state for a large state:
// the snapshot copy plus its serialisation.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELLE_BENCH=ON -DVANTELLE_TESTS=OFF
//   cmake --build build/bench --target state_bench && build/bench/bench/state_bench
#include <benchmark/benchmark.h>

#include "state/app_state.hpp"

using namespace vantelle_server::state;

namespace {

HistoryBucket bucket(std::uint64_t t) {
    HistoryBucket b;
    b.timestamp = t;
    b.chat_tokens = 123456;
    b.chat_cost = "0.01234567";
    b.stt_cost = "0.001";
    b.tts_cost = "0.002";
    b.feed_cost = "0.05";
    b.domain_cost = "0.0125";
    b.web_search_cost = "0";
    b.video_cost = "0";
    b.image_cost = "0.3";
    b.requests = 42;
    return b;
}

// 50 transactions, 20 wallets, 200 news items, 30 domains, a week of hourly buckets.
AppState large_state() {
    AppState s;
    s.credits_balance = "1234.56789";
    s.points_balance = 4200;
    s.settings.chat_mining_models = {"llama-3-8b", "qwen-2-7b"};
    for (int i = 0; i < 50; ++i)
        s.transactions.push_back({TransactionType::Transfer, std::to_string(i) + ".5", "USDT", "Main Wallet",
                                  "Agent Wallet " + std::to_string(i), "0x" + std::string(64, 'a'), 1700000000u + i,
                                  TransactionStatus::Confirmed, std::nullopt});
    for (int i = 0; i < 20; ++i)
        s.wallets.push_back({"wallet-" + std::to_string(i),
                             i ? vantelle_server::wallet::WalletType::Agent : vantelle_server::wallet::WalletType::Main,
                             "Agent Wallet " + std::to_string(i),
                             "0x" + std::string(40, 'b'),
                             std::string(44, 'C'),
                             {{"ETH", "0.123456789"}, {"USDT", "100.5"}}});
    for (int i = 0; i < 200; ++i)
        s.news_items.push_back({"news-" + std::to_string(i), 1700000000u + i, "markets",
                                "A headline of moderate length about item " + std::to_string(i), std::string(280, 's'),
                                "Source", "https://news.example/" + std::to_string(i)});
    for (int i = 0; i < 30; ++i)
        s.domains.push_back({"dom-" + std::to_string(i), "sub" + std::to_string(i),
                             "sub" + std::to_string(i) + ".vantelle.example", 1700000000u,
                             static_cast<std::uint16_t>(3000 + i), i % 2 == 0, "", true});
    for (int i = 0; i < 50; ++i) s.credit_transactions.push_back({"purchase", "10", 1700000000u + i, "completed"});
    for (int i = 0; i < 12; ++i) s.metrics_time_series.hourly_buckets.push_back(bucket(1700000000u + 300u * i));
    for (int i = 0; i < 12; ++i) s.metrics_time_series.daily_buckets.push_back(bucket(1700000000u + 7200u * i));
    for (int i = 0; i < 7 * 24; ++i) s.metrics_time_series.window_buckets.push_back(bucket(1700000000u + 3600u * i));
    s.metrics_time_series.window = "7D";
    s.metrics.cost_by_service = {{"chat", "1.5", 1000}, {"feeds", "0.2", 0}, {"domains", "0.3", 0}};
    return s;
}

void BM_ToUiState(benchmark::State& st) {
    auto s = large_state();
    for (auto _ : st) benchmark::DoNotOptimize(s.to_ui_state());
}
BENCHMARK(BM_ToUiState)->Unit(benchmark::kMicrosecond);

// The /ws/ui path: snapshot, sorted in-memory value, text.
void BM_SnapshotSortedText(benchmark::State& st) {
    auto s = large_state();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = ui_state_to_value(s.to_ui_state()).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotSortedText)->Unit(benchmark::kMicrosecond);

// The same through the direct sorted writer, as the pusher sends it.
void BM_SnapshotEnvelopeText(benchmark::State& st) {
    auto s = large_state();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = ui_state_envelope_text(s.to_ui_state(), 1700000000);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotEnvelopeText)->Unit(benchmark::kMicrosecond);

// As a pusher runs it: one buffer per connection, reused for every push.
void BM_SnapshotEnvelopeReusedBuffer(benchmark::State& st) {
    auto s = large_state();
    std::string buf;
    for (auto _ : st) {
        write_ui_state_envelope(buf, s.to_ui_state(), 1700000000);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_SnapshotEnvelopeReusedBuffer)->Unit(benchmark::kMicrosecond);

// The GET /api/state path: snapshot and declared-order text.
void BM_SnapshotDirectText(benchmark::State& st) {
    auto s = large_state();
    for (auto _ : st) benchmark::DoNotOptimize(ui_state_to_string(s.to_ui_state()));
}
BENCHMARK(BM_SnapshotDirectText)->Unit(benchmark::kMicrosecond);

}  // namespace
