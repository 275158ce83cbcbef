/*
 * Turns the recorded latest release into a file at runtime/updates/VERSION/NAME. start_download
 * snapshots the shared updater state and refuses unless a URL and a plain version are recorded and
 * the URL and file name pass their checks. It reuses a regular file already at the destination;
 * otherwise it sets Downloading, increments download_generation and spawns download_task detached.
 * download_to_file streams the body into a ".part" file, fsyncs it and renames it over the
 * destination, so the final name only ever appears with the whole body behind it. Progress and the
 * final Ready or Error phase are written only while the state's generation still equals the
 * task's, so an older task cannot overwrite the fields of a newer download.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"
#include "app/app_data.hpp"
#include "state/runtime.hpp"
#include "updater/updater.hpp"

namespace vantelle_server::updater {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* LOG = "vantelle_server::updater";

// Artifact downloads: connecting may take 30 s, the transfer as long as it needs.
constexpr std::chrono::seconds DOWNLOAD_CONNECT_TIMEOUT{30};

bool is_loopback_host(const boost::urls::url_view& u) {
    std::string host = u.host_address();
    if (host == "localhost") return true;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

std::string os_text(int errnum) { return std::string(quorral_utils::fs::io_error(errnum).message_or_placeholder()); }

// Returns 0 when Content-Length is absent, has trailing text ("12abc"), or does not fit in 64
// bits. In those cases bytes_total is published as 0.
std::uint64_t announced_size(const qhttp::Response& head) {
    auto value = head.header("content-length");
    if (!value) return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    return ec == std::errc{} && end == value->data() + value->size() ? n : 0;
}

}  // namespace

std::string release_base_url() {
    // A variable that is set but empty also falls back to the default.
    if (const char* v = std::getenv("VANTELLE_RELEASE_URL"); v && *v) return v;
    return std::string(DEFAULT_RELEASE_URL);
}

std::string pick_artifact(const std::vector<std::string>& downloads, std::string_view version) {
    for (const auto& d : downloads)
        if (d.find("/linux/") != std::string::npos) return d;
    std::string base = release_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/static/release/" + std::string(version) + "/linux/vantelle.tar.gz";
}

std::optional<std::string> artifact_url_refusal(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return "artifact URL is not a valid address: " + std::string(url);
    if (parsed->scheme() == "https" && !parsed->host_address().empty()) return std::nullopt;
    if (parsed->scheme() == "http" && is_loopback_host(*parsed)) return std::nullopt;
    return "artifact URL must use https: " + std::string(url);
}

// Tracks whether a digit came since the last dot. "1.2.3" passes; "1..2.3" and ".1.2.3" fail at a
// dot with no digit before it; "1.2.3." fails at the end; "1.2" has only one dot. Leading zeros
// such as "01.2.3" are accepted, and the 32-character cap is checked last.
bool is_plain_version(std::string_view version) {
    int dots = 0;
    bool digit_before = false;
    for (char c : version) {
        if (c == '.') {
            if (!digit_before) return false;
            ++dots;
            digit_before = false;
        } else if (c >= '0' && c <= '9') {
            digit_before = true;
        } else {
            return false;
        }
    }
    return dots == 2 && digit_before && version.size() <= 32;
}

std::string artifact_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return name.empty() ? std::string("vantelle-update") : std::string(name);
}

// A leading '.' excludes ".", ".." and hidden names, and a leading '-' excludes names that look
// like options. Since '/' is not allowed, the name stays one path component.
bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// "/u/1.2.3/b.tar.gz" gives "/u/1.2.3/b.tar.part": only the last extension, ".gz", is replaced.
std::string part_path(const std::string& path) { return stdfs::path(path).replace_extension("part").string(); }

asio::awaitable<std::expected<std::uint64_t, std::string>> download_to_file(std::string url, std::string destination,
                                                                            std::shared_ptr<UpdaterShared> shared,
                                                                            std::uint64_t generation,
                                                                            std::shared_ptr<qhttp::Transport> client) {
    // The directory is created before any request is made, so a failure here costs no network
    // traffic.
    std::string dir = quorral_utils::fs::parent_of(destination);
    if (auto made = quorral_utils::fs::create_dir_all(dir); !made)
        co_return std::unexpected("create update dir: " + std::string(made.error().message_or_placeholder()));
    std::string part = part_path(destination);

    // These locals are captured by reference in on_head and body_sink. They are valid only because
    // both callbacks run inside the request awaited below.
    int fd = -1;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::optional<std::string> file_error;
    // Closes the file if it is open and removes the part file. When the file was never opened,
    // this only attempts the unlink.
    auto discard = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(part.c_str());
    };

    qhttp::Request req;
    req.method = qhttp::Method::Get;
    req.url = url;
    req.connect_timeout = DOWNLOAD_CONNECT_TIMEOUT;
    // A non-2xx head aborts before any file is created, and the status check after the request
    // then supplies the message. O_TRUNC restarts a leftover part file from byte 0; there is no
    // resume.
    req.on_head = [&](const qhttp::Response& head) -> quorral_utils::error::Status {
        if (head.status < 200 || head.status > 299) return quorral_utils::error::fail({});
        total = announced_size(head);
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            file_error = "create download file: " + os_text(errno);
            return quorral_utils::error::fail({});
        }
        return {};
    };
    // Each piece is written in full before it is counted. Progress is published only while this
    // task's generation is current.
    req.body_sink = [&](std::string_view piece) -> quorral_utils::error::Status {
        if (quorral_utils::fs::write_all(fd, piece) != 0) {
            file_error = "write download file: " + os_text(errno);
            return quorral_utils::error::fail({});
        }
        count += piece.size();
        shared->with([&](UpdaterInner& s) {
            if (s.download_generation != generation) return;
            s.bytes_downloaded = count;
            s.bytes_total = total;
        });
        return {};
    };

    auto res = co_await qhttp::request(std::move(client), std::move(req));
    // Results are checked in order: transport failure, HTTP status, then a file error recorded by
    // a callback, then a body stream error. Each failure closes and removes the part file.
    if (!res) {
        discard();
        co_return std::unexpected("download request failed: " + std::string(res.error().message_or_placeholder()));
    }
    if (res->status < 200 || res->status > 299) {
        discard();
        co_return std::unexpected("download failed: HTTP " + qhttp::status_text(res->status));
    }
    if (file_error) {
        discard();
        co_return std::unexpected(*file_error);
    }
    if (res->body_error) {
        discard();
        co_return std::unexpected("download stream error: " + std::string(res->body_error->message_or_placeholder()));
    }
    // fsync runs before close and rename, so the data is on disk before the final name points at
    // it.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        fd = -1;
        co_return std::unexpected("flush download file: " + os_text(saved));
    }
    fd = -1;
    // The part file and the destination share a directory, so the rename replaces any existing
    // destination in one step.
    if (::rename(part.c_str(), destination.c_str()) != 0)
        co_return std::unexpected("finalize download file: " + os_text(errno));
    co_return count;
}

namespace {

// On success the phase becomes Ready with the final byte count. On failure the destination path is
// removed and the error is recorded. State changes apply only while the generation is current, but
// the unlink and the log lines happen in every case.
asio::awaitable<void> download_task(std::string url, std::string destination, std::shared_ptr<UpdaterShared> shared,
                                    std::uint64_t generation, std::shared_ptr<qhttp::Transport> client) {
    auto result = co_await download_to_file(url, destination, shared, generation, std::move(client));
    if (result) {
        QU_LOG_INFO(LOG, "update download complete: {} bytes -> {}", *result, destination);
        shared->with([&](UpdaterInner& s) {
            if (s.download_generation != generation) return;
            s.phase = Phase::Ready;
            s.bytes_downloaded = *result;
        });
        co_return;
    }
    ::unlink(destination.c_str());
    shared->with([&](UpdaterInner& s) {
        if (s.download_generation != generation) return;
        s.phase = Phase::Error;
        s.error = result.error();
    });
    QU_LOG_ERROR(LOG, "update download failed: {}", result.error());
}

void set_error(UpdaterShared& shared, std::string message) {
    shared.with([&](UpdaterInner& s) {
        s.error = std::move(message);
        s.phase = Phase::Error;
    });
}

}  // namespace

// The snapshot marks ready only when an artifact path exists and the phase is Ready, and marks
// running while the phase is Downloading. Both cases return without changes, and the route still
// answers with the status.
asio::awaitable<void> start_download(std::shared_ptr<UpdaterShared> shared, std::shared_ptr<qhttp::Transport> client) {
    struct Seen {
        std::string version;
        std::optional<std::string> url;
        bool ready = false;
        bool running = false;
    };
    Seen seen = shared->with([](const UpdaterInner& s) {
        return Seen{s.latest ? s.latest->version : std::string(), s.artifact_url,
                    s.artifact_path.has_value() && s.phase == Phase::Ready, s.phase == Phase::Downloading};
    });
    // One download at a time: a second would write the same ".part" file.
    if (seen.ready || seen.running) co_return;
    if (!seen.url) co_return set_error(*shared, "no update available to download");
    if (seen.version.empty()) co_return set_error(*shared, "no release version recorded");
    // The version and the file name become path components: only plain ones.
    if (!is_plain_version(seen.version))
        co_return set_error(*shared, "release version is not a plain version number: " + seen.version);
    if (auto refused = artifact_url_refusal(*seen.url)) co_return set_error(*shared, *refused);
    std::string file = artifact_file_name(*seen.url);
    if (!is_safe_file_name(file)) co_return set_error(*shared, "artifact file name is not usable: " + file);

    // For example runtime/updates/1.2.3/b.tar.gz. Both the version and the file name were checked
    // above, so neither can add or climb directory levels.
    std::string destination = runtime_dir() + "/updates/" + seen.version + "/" + file;
    std::error_code ec;
    // symlink_status does not follow a link, so only a real regular file is reused; a link or a
    // missing path leads to a new download. A reused file's content is not checked, and its size
    // falls back to 0 if it cannot be read.
    if (stdfs::is_regular_file(stdfs::symlink_status(destination, ec))) {
        auto size = stdfs::file_size(destination, ec);
        if (ec) size = 0;
        shared->with([&](UpdaterInner& s) {
            s.phase = Phase::Ready;
            s.artifact_path = destination;
            s.bytes_downloaded = size;
            s.bytes_total = size;
            s.error.clear();
        });
        QU_LOG_INFO(LOG, "update artifact already on disk: {} ({} bytes); skipping download", file, size);
        co_return;
    }
    // The snapshot may be stale, so the phase is checked again while claiming. A return of 0 means
    // another request claimed the download first; a fresh claim returns the incremented counter,
    // which the task keeps.
    auto generation = shared->with([&](UpdaterInner& s) -> std::uint64_t {
        if (s.phase == Phase::Downloading) return 0;  // another request started one meanwhile
        s.phase = Phase::Downloading;
        s.error.clear();
        s.bytes_downloaded = 0;
        s.bytes_total = 0;
        s.artifact_path = destination;
        return ++s.download_generation;
    });
    if (generation == 0) co_return;
    // The task runs detached, so this request returns at once with the Downloading status. The
    // task holds the shared state and the client through shared_ptr, keeping them alive until it
    // ends.
    asio::co_spawn(co_await asio::this_coro::executor,
                   download_task(*seen.url, destination, shared, generation, std::move(client)), asio::detached);
}

// Always answers with the status JSON, including when start_download refused (Error phase) or did
// nothing.
asio::awaitable<http::Reply> download(http::Request&, const AppData& app) {
    auto shared = app.updater;
    co_await start_download(shared, app.download_client);
    co_return status_json(*shared);
}

}  // namespace vantelle_server::updater
