/*
 * Process-wide logging on spdlog: each target name gets its own logger, and once init_to_file has
 * run, all of them write through one shared file sink. Each target's level comes from a filter
 * parsed from SPDLOG_LEVEL: a comma list of a default level and target=level entries, where the
 * longest matching name prefix wins. Loggers created before init get the sink and their level at
 * init; those created after pick them up when created. write escapes control bytes so that one
 * message cannot split into several lines.
 */
#include "quorral_utils/core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "quorral_utils/core/fs.hpp"

namespace quorral_utils::log {

namespace {

struct Filter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;  // longest prefix wins

    // Matching is a plain string prefix, so "net" also matches "network". Because of >=, a later
    // entry wins a tie, so a repeated prefix takes its last setting. Example:
    // net=debug,net.peer=warn gives net.peer.x warn and net.io debug.
    spdlog::level::level_enum level_for(std::string_view name) const {
        std::size_t best = 0;
        auto lvl = default_level;
        for (const auto& [prefix, l] : targets)
            if (name.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                best = prefix.size();
                lvl = l;
            }
        return lvl;
    }
};

// Names are exact and lower-case; a spelling like "WARN" is rejected.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
    for (auto [n, l] : names)
        if (s == n) return l;
    return std::nullopt;
}

// Empty items between commas are skipped. An unknown level, or target=level with an empty target,
// rejects the whole text, as does text with no items, like "" or ",". Example: "warn,db=trace"
// gives default warn and one target.
std::optional<Filter> parse_filter(std::string_view text) {
    Filter f;
    bool any = false;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            auto l = parse_level(part);
            if (!l) return std::nullopt;
            f.default_level = *l;
        } else {
            auto l = parse_level(part.substr(eq + 1));
            if (!l || eq == 0) return std::nullopt;
            f.targets.emplace_back(std::string(part.substr(0, eq)), *l);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return f;
}

// The process-wide log set-up: one sink, one filter, one logger per target.
struct LogState {
    std::mutex mu;
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;                      // guarded by mu
    Filter filter;                                                                // guarded by mu
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;  // guarded by mu
};

LogState& state() {
    static LogState s;
    return s;
}

}  // namespace

bool filter_parses(std::string_view text) { return parse_filter(text).has_value(); }

error::Status init_to_file(const std::string& path) {
    std::string parent = fs::parent_of(path);
    if (!parent.empty() && !fs::dir_exists(parent)) {
        if (auto r = fs::create_dir_all(parent); !r)
            return error::fail(error::KrelError::from_message("could not create log directory: " +
                                                              std::string(r.error().message_or_placeholder())));
    }
    // Create (append, never truncate) before deciding whether to install. Logs
    // name addresses and history: the owner's only, an older file tightened too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return error::fail(error::KrelError::from_message("could not open log file: " + *fs::io_error(errno).message));
    (void)::fchmod(fd, 0600);
    ::close(fd);

    auto& s = state();
    std::lock_guard lock(s.mu);
    // Only the first successful call installs a sink; later calls still create and tighten their
    // file but keep logging to the first.
    if (s.sink) return {};
    try {
        // false means append, matching the O_APPEND open above, so earlier lines are kept.
        s.sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    } catch (const std::exception& e) {
        return error::fail(error::KrelError::from_message(std::string("could not open log file: ") + e.what()));
    }
    // Timestamps in UTC with a literal Z, then the level padded to five characters, the logger
    // name and the text.
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v",
                                                                      spdlog::pattern_time_type::utc, "\n"));
    // The filter is read only here. Until init every target gets the default Filter's info level,
    // and a missing or unparseable SPDLOG_LEVEL also leaves info.
    const char* env = std::getenv("SPDLOG_LEVEL");
    s.filter = Filter{};
    if (env)
        if (auto parsed = parse_filter(env)) s.filter = *parsed;
    // Loggers handed out before init get the sink and their level now, so earlier callers need not
    // fetch their logger again.
    for (auto& [name, logger] : s.loggers) {
        logger->sinks().push_back(s.sink);
        logger->set_level(s.filter.level_for(name));
    }
    return {};
}

// Returns the same logger for a name on every call; std::less<> lets the string_view be looked up
// without building a string.
std::shared_ptr<spdlog::logger> target(std::string_view name) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (auto it = s.loggers.find(name); it != s.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name));
    if (s.sink) logger->sinks().push_back(s.sink);
    logger->set_level(s.filter.level_for(name));
    // Flushing from trace, the lowest level, means every logged line is flushed.
    logger->flush_on(spdlog::level::trace);  // lines reach the file at once
    s.loggers.emplace(std::string(name), logger);
    return logger;
}

namespace {
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        // Error is mapped after the switch, so any value outside the enumerators also becomes err.
        case Level::Error: break;
    }
    return spdlog::level::err;
}
}  // namespace

// Builds the target's logger if needed, so asking also registers the name.
bool enabled(std::string_view name, Level level) { return target(name)->should_log(to_spdlog(level)); }

namespace {
// Control characters as "\\n", "\\r", "\\t" or "\\xNN".
std::string escape_controls(std::string_view text) {
    // Example: a byte 0x1b becomes the four characters \x1b, and a newline becomes \n. DEL (0x7f)
    // is escaped too, while bytes from 0x80 up pass through, so UTF-8 stays intact.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) {
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", b);
        }
    }
    return out;
}

}  // namespace

void write(std::string_view name, Level level, std::string_view text) {
    // Texts from clients and peers end up in lines: a line break in one must not
    // forge a line of its own.
    bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
    // Escaping happens only when the scan found a control byte, using the same test as
    // escape_controls, so plain text is logged without a copy.
    std::string escaped = plain ? std::string() : escape_controls(text);
    std::string_view line = plain ? text : std::string_view(escaped);
    target(name)->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace quorral_utils::log
