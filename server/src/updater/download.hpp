// Turning the latest release into a local artifact: choosing the address,
// checking it and the names taken from the record, and the streaming download.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}
namespace quorral_utils::http {
class Transport;
}

namespace vantelle_server::updater {

class UpdaterShared;

// Where releases live when the record names no Linux artifact:
// VANTELLE_RELEASE_URL when set, else the platform's release host.
inline constexpr std::string_view DEFAULT_RELEASE_URL = "https://vantelle.ai";
std::string release_base_url();

// The first download containing "/linux/", else the release host's standard address.
std::string pick_artifact(const std::vector<std::string>& downloads, std::string_view version);

// Why an artifact address is not downloaded from, or none when it may be:
// https only (the artifact carries no signature, so TLS is all the trust
// there is), plain http to a loopback host only.
std::optional<std::string> artifact_url_refusal(std::string_view url);

// Digits and exactly two dots: the only versions used as a directory name.
bool is_plain_version(std::string_view version);

// The text after the last "/" of the address, "vantelle-update" when that is empty.
std::string artifact_file_name(std::string_view url);
// A file name that stays one plain component of the updates directory.
bool is_safe_file_name(std::string_view name);
// The path with its last extension replaced by "part" (".part" appended when it has none).
std::string part_path(const std::string& path);

// Streams `url` to `destination` through its ".part" file, reporting progress
// to `shared` while `generation` is still the current download. Returns the
// byte count, or the error text.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> download_to_file(
    std::string url, std::string destination, std::shared_ptr<UpdaterShared> shared, std::uint64_t generation,
    std::shared_ptr<quorral_utils::http::Transport> client);

// Starts (or reuses) the download of the chosen artifact with `client`.
boost::asio::awaitable<void> start_download(std::shared_ptr<UpdaterShared> shared,
                                            std::shared_ptr<quorral_utils::http::Transport> client);

// POST /api/native/update/download.
boost::asio::awaitable<http::Reply> download(http::Request& request, const AppData& app);

}  // namespace vantelle_server::updater
