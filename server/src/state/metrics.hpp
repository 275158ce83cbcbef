// Usage and cost figures as the backend reports them; the server computes none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::state {

struct MetricsActiveServices {
    std::uint32_t domains = 0;
    std::uint32_t feeds = 0;
    std::uint32_t tunnels = 0;
    std::uint32_t boxes = 0;

    bool operator==(const MetricsActiveServices&) const = default;
};
QU_JSON_RECORD(MetricsActiveServices, field("domains", &MetricsActiveServices::domains),
               field("feeds", &MetricsActiveServices::feeds), field("tunnels", &MetricsActiveServices::tunnels),
               field("boxes", &MetricsActiveServices::boxes))

struct MetricsCostByService {
    std::string service;
    std::string cost;
    std::int64_t tokens = 0;

    bool operator==(const MetricsCostByService&) const = default;
};
QU_JSON_RECORD(MetricsCostByService, field("service", &MetricsCostByService::service),
               field("cost", &MetricsCostByService::cost), field("tokens", &MetricsCostByService::tokens))

struct MetricsSummary {
    std::string credits_balance;
    std::string burn_rate_per_hour;
    double runway_hours = 0.0;
    std::int64_t total_tokens_24h = 0;
    std::uint64_t total_requests_24h = 0;
    std::string total_cost_24h;
    MetricsActiveServices active_services;
    std::vector<MetricsCostByService> cost_by_service;

    bool operator==(const MetricsSummary&) const = default;
};
QU_JSON_RECORD(MetricsSummary, field("credits_balance", &MetricsSummary::credits_balance),
               field("burn_rate_per_hour", &MetricsSummary::burn_rate_per_hour),
               field("runway_hours", &MetricsSummary::runway_hours),
               field("total_tokens_24h", &MetricsSummary::total_tokens_24h),
               field("total_requests_24h", &MetricsSummary::total_requests_24h),
               field("total_cost_24h", &MetricsSummary::total_cost_24h),
               field("active_services", &MetricsSummary::active_services),
               field("cost_by_service", &MetricsSummary::cost_by_service))

struct HistoryBucket {
    std::uint64_t timestamp = 0;
    std::int64_t chat_tokens = 0;
    std::string chat_cost;
    std::string stt_cost;
    std::string tts_cost;
    std::string feed_cost;
    std::string domain_cost;
    std::string web_search_cost;
    std::string video_cost;
    std::string image_cost;
    std::string vision_cost;
    std::string animation_render_cost;
    std::string storage_cost;
    std::uint64_t requests = 0;
    std::string box_cost;

    bool operator==(const HistoryBucket&) const = default;
};
QU_JSON_RECORD(HistoryBucket, field("timestamp", &HistoryBucket::timestamp),
               field("chat_tokens", &HistoryBucket::chat_tokens), field("chat_cost", &HistoryBucket::chat_cost),
               field("stt_cost", &HistoryBucket::stt_cost), field("tts_cost", &HistoryBucket::tts_cost, defaulted),
               field("feed_cost", &HistoryBucket::feed_cost), field("domain_cost", &HistoryBucket::domain_cost),
               field("web_search_cost", &HistoryBucket::web_search_cost, defaulted),
               field("video_cost", &HistoryBucket::video_cost, defaulted),
               field("image_cost", &HistoryBucket::image_cost, defaulted),
               field("vision_cost", &HistoryBucket::vision_cost, defaulted),
               field("animation_render_cost", &HistoryBucket::animation_render_cost, defaulted),
               field("storage_cost", &HistoryBucket::storage_cost, defaulted),
               field("requests", &HistoryBucket::requests), field("box_cost", &HistoryBucket::box_cost, defaulted))

// A history reply of the backend (read only; the state keeps the buckets).
struct MetricsHistoryResponse {
    std::uint32_t period_hours = 0;
    std::vector<HistoryBucket> buckets;
};
QU_JSON_RECORD(MetricsHistoryResponse, field("period_hours", &MetricsHistoryResponse::period_hours),
               field("buckets", &MetricsHistoryResponse::buckets))

struct MetricsTimeSeries {
    std::vector<HistoryBucket> hourly_buckets;  // last hour, 5-minute buckets
    std::vector<HistoryBucket> daily_buckets;   // last 24 hours, 120-minute buckets
    std::vector<HistoryBucket> window_buckets;  // the window named by `window`
    std::string window;
    std::uint64_t window_last_fetched = 0;
    std::uint64_t last_fetched = 0;

    bool operator==(const MetricsTimeSeries&) const = default;
};
QU_JSON_RECORD(MetricsTimeSeries, field("hourly_buckets", &MetricsTimeSeries::hourly_buckets),
               field("daily_buckets", &MetricsTimeSeries::daily_buckets),
               field("window_buckets", &MetricsTimeSeries::window_buckets), field("window", &MetricsTimeSeries::window),
               field("window_last_fetched", &MetricsTimeSeries::window_last_fetched),
               field("last_fetched", &MetricsTimeSeries::last_fetched))

}  // namespace vantelle_server::state
