// Applying a downloaded update: the apply script, the relaunch marker and the
// relaunch route.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::updater {

class UpdaterShared;

// "{runtime}/.relaunch"; the apply script removes it on every exit.
std::string relaunch_marker_path();

// The script text. It takes every path as a positional argument (never
// substituted into its text): artifact, bundle root, runtime directory, and
// the server program whose process it waits for and stops.
std::string_view apply_script();

// The directory above the executable's own directory ({root}/bin/program).
quorral_utils::error::Result<std::string> bundle_root_of(const std::string& executable);

// Writes the script and the marker and starts the script detached; reports
// through the updater state and the log only.
void spawn_apply_now(UpdaterShared& shared, const std::string& artifact_path);

// POST /api/native/update/relaunch.
boost::asio::awaitable<http::Reply> relaunch(http::Request& request, const AppData& app);

}  // namespace vantelle_server::updater
