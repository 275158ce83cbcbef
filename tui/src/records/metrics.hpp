// The usage summary and chart series of a snapshot; every key may be missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorral_utils/core/json.hpp"

namespace vantelle::app {

// Counts of active services by kind. Each count reads as 0 when its key is absent, and operator==
// compares all four counts.
struct MetricsActiveServices {
    std::uint32_t domains = 0;
    std::uint32_t feeds = 0;
    std::uint32_t tunnels = 0;
    std::uint32_t boxes = 0;
    bool operator==(const MetricsActiveServices&) const = default;
};
// The JSON keys match the member names one for one, and every field carries defaulted, as do all
// records in this file.
QU_JSON_RECORD(MetricsActiveServices, field("domains", &MetricsActiveServices::domains, defaulted),
               field("feeds", &MetricsActiveServices::feeds, defaulted),
               field("tunnels", &MetricsActiveServices::tunnels, defaulted),
               field("boxes", &MetricsActiveServices::boxes, defaulted))

struct MetricsCostByService {
    std::string service;
    // Money is kept as the decimal text the server sent, not as a double, so no digits are lost in
    // reading. A missing value becomes an empty text.
    std::string cost;
    std::int64_t tokens = 0;
    bool operator==(const MetricsCostByService&) const = default;
};
QU_JSON_RECORD(MetricsCostByService, field("service", &MetricsCostByService::service, defaulted),
               field("cost", &MetricsCostByService::cost, defaulted),
               field("tokens", &MetricsCostByService::tokens, defaulted))

struct MetricsSummary {
    std::string credits_balance;
    std::string burn_rate_per_hour;
    // runway_hours is the only floating-point member of the summary and reads as 0.0 when absent.
    double runway_hours = 0.0;
    // The token total is signed while the request total is unsigned; both read as 0 when absent.
    std::int64_t total_tokens_24h = 0;
    std::uint64_t total_requests_24h = 0;
    std::string total_cost_24h;
    MetricsActiveServices active_services;
    // This list is empty when the key is absent. The order of its entries is the order the server
    // sent.
    std::vector<MetricsCostByService> cost_by_service;
    bool operator==(const MetricsSummary&) const = default;
};
QU_JSON_RECORD(MetricsSummary, field("credits_balance", &MetricsSummary::credits_balance, defaulted),
               field("burn_rate_per_hour", &MetricsSummary::burn_rate_per_hour, defaulted),
               field("runway_hours", &MetricsSummary::runway_hours, defaulted),
               field("total_tokens_24h", &MetricsSummary::total_tokens_24h, defaulted),
               field("total_requests_24h", &MetricsSummary::total_requests_24h, defaulted),
               field("total_cost_24h", &MetricsSummary::total_cost_24h, defaulted),
               field("active_services", &MetricsSummary::active_services, defaulted),
               field("cost_by_service", &MetricsSummary::cost_by_service, defaulted))

struct HistoryBucket {
    // A bucket missing its timestamp reads as 0, so such buckets cannot be told apart by time.
    std::uint64_t timestamp = 0;
    std::int64_t chat_tokens = 0;
    // Each cost is a decimal text. A missing cost is an empty text, which cards::parse_amount
    // reads as 0.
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
    // requests is unsigned while chat_tokens is signed, the same split as in MetricsSummary.
    std::uint64_t requests = 0;
    std::string box_cost;
    bool operator==(const HistoryBucket&) const = default;
};
QU_JSON_RECORD(HistoryBucket, field("timestamp", &HistoryBucket::timestamp, defaulted),
               field("chat_tokens", &HistoryBucket::chat_tokens, defaulted),
               field("chat_cost", &HistoryBucket::chat_cost, defaulted),
               field("stt_cost", &HistoryBucket::stt_cost, defaulted),
               field("tts_cost", &HistoryBucket::tts_cost, defaulted),
               field("feed_cost", &HistoryBucket::feed_cost, defaulted),
               field("domain_cost", &HistoryBucket::domain_cost, defaulted),
               field("web_search_cost", &HistoryBucket::web_search_cost, defaulted),
               field("video_cost", &HistoryBucket::video_cost, defaulted),
               field("image_cost", &HistoryBucket::image_cost, defaulted),
               field("vision_cost", &HistoryBucket::vision_cost, defaulted),
               field("animation_render_cost", &HistoryBucket::animation_render_cost, defaulted),
               field("storage_cost", &HistoryBucket::storage_cost, defaulted),
               field("requests", &HistoryBucket::requests, defaulted),
               field("box_cost", &HistoryBucket::box_cost, defaulted))

struct MetricsTimeSeries {
    // Three separate bucket lists, each empty when absent.
    std::vector<HistoryBucket> hourly_buckets;
    std::vector<HistoryBucket> daily_buckets;
    std::vector<HistoryBucket> window_buckets;
    // window is kept as the server's text, and nothing here ties it to window_buckets.
    std::string window;
    bool operator==(const MetricsTimeSeries&) const = default;
};
QU_JSON_RECORD(MetricsTimeSeries, field("hourly_buckets", &MetricsTimeSeries::hourly_buckets, defaulted),
               field("daily_buckets", &MetricsTimeSeries::daily_buckets, defaulted),
               field("window_buckets", &MetricsTimeSeries::window_buckets, defaulted),
               field("window", &MetricsTimeSeries::window, defaulted))

}  // namespace vantelle::app
