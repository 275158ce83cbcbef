// The backend's latest-release record and the version comparisons made on it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorral_utils::http {
class Transport;
}

namespace vantelle_server {

using Semver = std::array<std::uint32_t, 3>;

// "MAJOR.MINOR.PATCH" after trimming Unicode white space; none otherwise.
std::optional<Semver> parse_semver(std::string_view text);
// True only when both parse and `remote` is strictly greater.
bool is_newer(std::string_view remote, std::string_view local);

}  // namespace vantelle_server

namespace vantelle_server::updater {

// The same rules as vantelle_server::parse_semver, without trimming.
std::optional<Semver> parse_semver(std::string_view text);
// True when `version` parses (untrimmed) and is strictly greater than ours.
bool newer_than_ours(std::string_view version);

struct ReleaseInfo {
    std::string version;
    std::string release_notes;
    std::vector<std::string> downloads;
    bool operator==(const ReleaseInfo&) const = default;
};

// A record, none (no usable "version"), or the error text.
using FetchResult = std::expected<std::optional<ReleaseInfo>, std::string>;

// The record in a response body; the error text when the body is not JSON.
FetchResult release_from_body(std::string_view body);

// GET {backend}/api/version/latest with the shared backend client.
boost::asio::awaitable<FetchResult> fetch_latest_release(std::shared_ptr<quorral_utils::http::Transport> client);

}  // namespace vantelle_server::updater
