// One log set-up for both programs: plain lines appended to a file.
//   QU_LOG_INFO("vantelle_server::state", "saved {} transactions", n);
// Only fmt's core header comes in here; spdlog stays inside log.cpp, so every
// file that logs does not compile all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "quorral_utils/core/error.hpp"

namespace spdlog {
class logger;
}

namespace quorral_utils::log {

// Installs the process-wide file sink. A second call succeeds and installs nothing.
// The filter comes from SPDLOG_LEVEL ("debug", or "info,vantelle_server::wallet=debug");
// absent or unparsable means "info".
error::Status init_to_file(const std::string& path);

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// True when the target logs events of that level; the macros format only then.
bool enabled(std::string_view target, Level level);
// Writes one line of the target at that level.
void write(std::string_view target, Level level, std::string_view text);

// The logger of one target (module path); events go nowhere before init_to_file.
// For tests that attach their own sink (include <spdlog/logger.h> to use it).
std::shared_ptr<spdlog::logger> target(std::string_view name);

// True when a filter text parses. Exposed for tests.
bool filter_parses(std::string_view text);

}  // namespace quorral_utils::log

#define QU_LOG_AT(level, tgt, ...)                                               \
    do {                                                                         \
        if (::quorral_utils::log::enabled(tgt, level))                           \
            ::quorral_utils::log::write(tgt, level, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define QU_LOG_TRACE(tgt, ...) QU_LOG_AT(::quorral_utils::log::Level::Trace, tgt, __VA_ARGS__)
#define QU_LOG_DEBUG(tgt, ...) QU_LOG_AT(::quorral_utils::log::Level::Debug, tgt, __VA_ARGS__)
#define QU_LOG_INFO(tgt, ...) QU_LOG_AT(::quorral_utils::log::Level::Info, tgt, __VA_ARGS__)
#define QU_LOG_WARN(tgt, ...) QU_LOG_AT(::quorral_utils::log::Level::Warn, tgt, __VA_ARGS__)
#define QU_LOG_ERROR(tgt, ...) QU_LOG_AT(::quorral_utils::log::Level::Error, tgt, __VA_ARGS__)
