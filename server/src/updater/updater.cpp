/*
 * Keeps the self-updater's state behind one mutex and turns it into a JSON status document. The
 * check coroutine fetches the latest release record and writes the outcome into that state. The
 * status and install routes return the document as it stands, while the check route runs a check
 * first. Every read and write goes through UpdaterShared::with, so each document is a consistent
 * snapshot. A check moves the phase back to Idle only when no download or apply is running, and a
 * failed check sets Error only from Idle.
 */
#include "updater/updater.hpp"

#include <nlohmann/json.hpp>

#include "quorral_utils/core/log.hpp"
#include "app/app_data.hpp"
#include "app/version.hpp"
#include "updater/download.hpp"

namespace vantelle_server::updater {

namespace {
constexpr const char* LOG = "vantelle_server::updater";
}

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Idle: return "idle";
        case Phase::Downloading: return "downloading";
        case Phase::Ready: return "ready";
        case Phase::Applying: return "applying";
        case Phase::Error: return "error";
    }
    // Reached only for a value outside the five enumerators; such a value is reported as idle.
    return "idle";
}

std::shared_ptr<UpdaterShared> global() {
    // A function-local static is created once, on first call, and that creation is thread-safe;
    // every call returns a copy of the same pointer.
    static const std::shared_ptr<UpdaterShared> updater = std::make_shared<UpdaterShared>();
    return updater;
}

// update_available is true only when a record is stored and its version is newer than ours. With
// no record, latest_version and artifact_url are null and release_notes is empty.
nlohmann::json status_document(UpdaterShared& shared) {
    return shared.with([](const UpdaterInner& s) {
        // nlohmann::json keeps its keys sorted, which is the documented order.
        return nlohmann::json{
            {"artifact_url", s.artifact_url ? nlohmann::json(*s.artifact_url) : nlohmann::json(nullptr)},
            {"current_version", VERSION},
            {"downloaded", s.artifact_path.has_value()},
            {"error", s.error},
            {"latest_version", s.latest ? nlohmann::json(s.latest->version) : nlohmann::json(nullptr)},
            {"native", true},
            {"phase", phase_name(s.phase)},
            {"platform", "linux"},
            {"progress", {{"downloaded", s.bytes_downloaded}, {"total", s.bytes_total}}},
            {"release_notes", s.latest ? s.latest->release_notes : std::string()},
            {"update_available", s.latest && newer_than_ours(s.latest->version)},
        };
    });
}

http::Response status_json(UpdaterShared& shared) { return http::Response::json(200, status_document(shared)); }

boost::asio::awaitable<void> check(UpdaterShared& shared, std::shared_ptr<quorral_utils::http::Transport> client) {
    auto fetched = co_await fetch_latest_release(std::move(client));
    // Downloading and Applying are left alone, so a check during a download doesn't reset it.
    // Ready and Error go back to Idle.
    auto settle = [](UpdaterInner& s) {
        if (s.phase != Phase::Downloading && s.phase != Phase::Applying) s.phase = Phase::Idle;
    };
    // The fetch itself failed. The text is stored, but a Downloading, Ready or Applying phase
    // keeps its value.
    if (!fetched) {
        shared.with([&](UpdaterInner& s) {
            s.error = fetched.error();
            if (s.phase == Phase::Idle) s.phase = Phase::Error;
        });
        QU_LOG_WARN(LOG, "update check failed: {}", fetched.error());
        co_return;
    }
    // The fetch succeeded but the backend had no release record, so the stored record and artifact
    // URL are dropped. artifact_path is kept.
    if (!*fetched) {
        shared.with([&](UpdaterInner& s) {
            s.latest.reset();
            s.artifact_url.reset();
            settle(s);
        });
        co_return;
    }
    ReleaseInfo record = std::move(**fetched);
    // Worked out before taking the lock, so the lock covers only the stores.
    bool available = newer_than_ours(record.version);
    std::string url = pick_artifact(record.downloads, record.version);
    std::string stored = shared.with([&](UpdaterInner& s) {
        s.latest = std::move(record);
        s.artifact_url = std::move(url);
        settle(s);
        // The version is copied out under the lock because `record` has been moved into the state.
        return s.latest->version;
    });
    QU_LOG_INFO(LOG, "update check: available={} latest={}", available, stored);
}

boost::asio::awaitable<http::Reply> status(http::Request&, const AppData& app) { co_return status_json(*app.updater); }

boost::asio::awaitable<http::Reply> check_route(http::Request&, const AppData& app) {
    auto shared = app.updater;
    // The pointer copy keeps the state alive across the awaited check.
    co_await check(*shared, app.http_client);
    co_return status_json(*shared);
}

// Replies with the current document and changes nothing.
boost::asio::awaitable<http::Reply> install(http::Request&, const AppData& app) { co_return status_json(*app.updater); }

}  // namespace vantelle_server::updater
