/*
 * Reads the backend's latest-release record and compares "MAJOR.MINOR.PATCH" strings as three
 * uint32 values. std::array's operator> compares them part by part, left to right.
 * fetch_latest_release requests the record and release_from_body turns its body into a
 * ReleaseInfo, none, or error text. The two parse_semver functions share parse_untrimmed: the one
 * in the outer namespace trims white space first and the one in updater does not.
 */
#include "updater/release.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "backend/backend.hpp"
#include "quorral_utils/core/text.hpp"
#include "quorral_utils/net/http.hpp"
#include "app/version.hpp"

namespace vantelle_server {

namespace {

// ASCII digits with one optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_part(std::string_view part) {
    // "+5" is accepted, while "+", "-5" and an empty part are refused. "4294967296" passes the
    // digit loop but fails in from_chars as out of range.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::optional<Semver> parse_untrimmed(std::string_view text) {
    Semver out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        auto part = parse_part(text.substr(0, dot));
        if (!part) return std::nullopt;
        out[i] = *part;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return out;
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    return parse_untrimmed(quorral_utils::text::trim_white_space(text));
}

// "1.10.0" is newer than "1.9.0" because the parts compare as numbers, not as text.
bool is_newer(std::string_view remote, std::string_view local) {
    auto r = parse_semver(remote);
    auto l = parse_semver(local);
    return r && l && *r > *l;
}

}  // namespace vantelle_server

namespace vantelle_server::updater {

namespace qhttp = quorral_utils::http;

std::optional<Semver> parse_semver(std::string_view text) { return parse_untrimmed(text); }

// VERSION must parse without trimming, because its result is dereferenced without a check.
bool newer_than_ours(std::string_view version) {
    auto remote = parse_semver(version);
    return remote && *remote > *parse_semver(VERSION);
}

// Text that is not JSON gives the error. Valid JSON that is not an object, or whose "version" is
// missing, not a string or empty, gives success with none. Notes and downloads are optional,
// non-string download entries are skipped, and the version text is not checked here.
FetchResult release_from_body(std::string_view body) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("update check response parse failed: " + std::string(e.what()));
    }
    if (!doc.is_object()) return std::optional<ReleaseInfo>{};
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
        return std::optional<ReleaseInfo>{};
    ReleaseInfo info;
    info.version = version->get<std::string>();
    if (auto notes = doc.find("release_notes"); notes != doc.end() && notes->is_string())
        info.release_notes = notes->get<std::string>();
    if (auto downloads = doc.find("downloads"); downloads != doc.end() && downloads->is_array())
        for (const auto& d : *downloads)
            if (d.is_string()) info.downloads.push_back(d.get<std::string>());
    return std::optional<ReleaseInfo>(std::move(info));
}

boost::asio::awaitable<FetchResult> fetch_latest_release(std::shared_ptr<quorral_utils::http::Transport> client) {
    qhttp::Request req;
    req.method = qhttp::Method::Get;
    req.url = backend::join_url(backend::backend_url(), "/api/version/latest");
    // This request sets timeout, while the artifact download sets only connect_timeout.
    req.timeout = backend::REQUEST_TIMEOUT;
    auto res = co_await qhttp::request(std::move(client), std::move(req));
    if (!res)
        co_return std::unexpected("update check request failed: " + std::string(res.error().message_or_placeholder()));
    if (res->status < 200 || res->status > 299)
        co_return std::unexpected("update check: backend returned " + qhttp::status_text(res->status));
    if (res->body_error)
        co_return std::unexpected("update check request failed: " +
                                  std::string(res->body_error->message_or_placeholder()));
    co_return release_from_body(res->body);
}

}  // namespace vantelle_server::updater
