// The self-updater's state: the latest release seen, the artifact chosen for
// it, download progress, the last error and a phase; its status document and
// the status, check and install routes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include "http/message.hpp"
#include "updater/release.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::updater {

enum class Phase : std::uint8_t { Idle, Downloading, Ready, Applying, Error };

std::string_view phase_name(Phase phase);

struct UpdaterInner {
    std::string error;
    std::optional<ReleaseInfo> latest;
    std::optional<std::string> artifact_url;
    std::optional<std::string> artifact_path;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_total = 0;
    Phase phase = Phase::Idle;
    // Bumped by every started download, so a superseded download task can
    // tell that its progress no longer belongs in the state.
    std::uint64_t download_generation = 0;
};

// One lock around the state; held only while fields are copied or set.
class UpdaterShared {
public:
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(inner_);
    }

private:
    std::mutex mutex_;
    UpdaterInner inner_;
};

// The process-wide instance, created on first use; the start-up sequence puts
// it on AppData, where the routes find it (tests give theirs a fresh one).
std::shared_ptr<UpdaterShared> global();

// The status document, read under the lock.
nlohmann::json status_document(UpdaterShared& shared);
http::Response status_json(UpdaterShared& shared);

// Fetches the release record with `client` and stores what it says.
boost::asio::awaitable<void> check(UpdaterShared& shared, std::shared_ptr<quorral_utils::http::Transport> client);

// GET /api/native/update/status, POST /api/native/update/check, POST /api/native/update/install.
boost::asio::awaitable<http::Reply> status(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> check_route(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> install(http::Request& request, const AppData& app);

}  // namespace vantelle_server::updater
