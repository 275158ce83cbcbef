// One log set-up for both programs: plain lines appended to a file.
//   QU_LOG_INFO("vantelle_server::state", "saved {} transactions", n);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::log {

// Installs the process-wide file sink. A second call succeeds and installs nothing.
// The filter comes from SPDLOG_LEVEL ("debug", or "info,vantelle_server::wallet=debug");
// absent or unparsable means "info".
error::Status init_to_file(const std::string& path);

// The logger of one target (module path); events go nowhere before init_to_file.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// True when a filter text parses. Exposed for tests.
bool filter_parses(std::string_view text);

}  // namespace quorral_utils::log

#define QU_LOG_TRACE(tgt, ...) ::quorral_utils::log::target(tgt)->trace(__VA_ARGS__)
#define QU_LOG_DEBUG(tgt, ...) ::quorral_utils::log::target(tgt)->debug(__VA_ARGS__)
#define QU_LOG_INFO(tgt, ...) ::quorral_utils::log::target(tgt)->info(__VA_ARGS__)
#define QU_LOG_WARN(tgt, ...) ::quorral_utils::log::target(tgt)->warn(__VA_ARGS__)
#define QU_LOG_ERROR(tgt, ...) ::quorral_utils::log::target(tgt)->error(__VA_ARGS__)
