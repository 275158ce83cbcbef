/*
 * Starts and stops a screen recording of the local machine and returns the video on an agent
 * stream. In a Wayland session it calls the driver's start_recording and stop_recording tools and
 * keeps only the output directory. Otherwise it makes sure ffmpeg exists and runs it with x11grab
 * into a private temporary directory, keeping its child handle. The driver's recording_dir and
 * recording_child slots carry that state from a start to the later stop, which reads the file,
 * sends it as video/mp4 and deletes the directory.
 */
#include "boxes/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "boxes/command.hpp"
#include "boxes/spawn.hpp"

namespace vantelle_server::box_agent {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// Prints "present" only when ffmpeg is on the PATH, so ffmpeg_present compares the trimmed output
// rather than an exit status.
constexpr std::string_view FFMPEG_PROBE = "command -v ffmpeg >/dev/null 2>&1 && echo present";
// Uses the first of apt-get, pacman and dnf that is found. "sudo -n" fails instead of prompting
// for a password, and all output is discarded, so only a later probe can tell whether this worked.
constexpr std::string_view INSTALL_FFMPEG =
    "if command -v apt-get >/dev/null 2>&1; then sudo -n apt-get update -qq >/dev/null 2>&1 && sudo -n apt-get "
    "install -y -qq ffmpeg >/dev/null 2>&1; elif command -v pacman >/dev/null 2>&1; then sudo -n pacman -S "
    "--noconfirm --needed ffmpeg >/dev/null 2>&1; elif command -v dnf >/dev/null 2>&1; then sudo -n dnf install -y "
    "ffmpeg >/dev/null 2>&1; fi";

// A variable that is unset, empty, or changed by utf8_lossy (not valid UTF-8) counts as absent.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::string s(v);
    if (utf8_lossy(s) != s) return std::nullopt;
    return s;
}

std::string trim(std::string_view s) {
    // Only ASCII whitespace is trimmed; a text that is all blanks gives an empty string.
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

// The rest of a "key:" line, trimmed, without surrounding double quotes.
std::string unquoted(std::string_view rest) {
    // Strips every leading and trailing double quote and then trims again, so ` "a b" ` gives "a
    // b". A value made only of quotes gives an empty string.
    auto t = trim(rest);
    auto b = t.find_first_not_of('"');
    if (b == std::string::npos) return {};
    auto e = t.find_last_not_of('"');
    return trim(std::string_view(t).substr(b, e - b + 1));
}

// Recordings show the user's screen: the directory is the user's alone.
std::error_code make_private_dir(const std::string& dir) {
    std::error_code ec;
    auto parent = std::filesystem::path(dir).parent_path();
    // Parents are created with default modes. Only the last directory is made with 0700, and if it
    // already exists it is accepted as it is.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return ec;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

void remove_tree(const std::string& dir) {
    std::error_code ec;
    // Errors are ignored, so a failed removal leaves the tree in place.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> read_file_async(std::string path) {
    // The lambda owns the moved path, so the offloaded work does not refer to this function's
    // arguments.
    return offload([path = std::move(path)] { return read_whole_file(path); });
}

asio::awaitable<std::expected<CommandOutput, std::string>> command_async(std::string command, std::uint64_t seconds,
                                                                         std::string path_value) {
    // Command, time limit and PATH value are moved into the lambda for the same reason.
    return offload([command = std::move(command), seconds, path_value = std::move(path_value)] {
        return run_local_command(command, seconds, path_value);
    });
}

asio::awaitable<std::expected<boxes::ProgramResult, std::string>> program_async(std::string program,
                                                                                std::vector<std::string> args,
                                                                                std::string path_value,
                                                                                std::chrono::milliseconds limit) {
    return offload([program = std::move(program), args = std::move(args), path_value = std::move(path_value), limit] {
        return boxes::run_program(program, args, path_value, false, limit);
    });
}

std::string unique_temp_dir(std::string_view prefix) {
    // fetch_add gives each call in the process its own n, even across threads, and the pid
    // separates processes. For example, prefix "vantelle-box-rec", pid 4242 and n 0 give
    // /tmp/vantelle-box-rec-4242-0 when TMPDIR is unset.
    static std::atomic<std::uint64_t> TMP_SEQ{0};
    auto base = env_text("TMPDIR").value_or("/tmp");
    return (std::filesystem::path(base) /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(TMP_SEQ.fetch_add(1))))
        .string();
}

bool is_wayland_session() { return env_text("WAYLAND_DISPLAY").has_value(); }

std::optional<std::string> x11_display() { return env_text("DISPLAY"); }

// Plain statements around each co_await: g++ 12 mis-compiles a co_await inside
// a condition followed by a co_return of a temporary.
asio::awaitable<bool> ffmpeg_present(std::string path_value) {
    // The probe has 10 seconds; a command that fails to run counts as ffmpeg not found.
    auto r = co_await command_async(std::string(FFMPEG_PROBE), 10, std::move(path_value));
    bool found = r.has_value() && trim(r->stdout_text) == "present";
    co_return found;
}

asio::awaitable<std::expected<void, std::string>> ensure_local_ffmpeg(std::string path_value) {
    // The install step gets 300 seconds and its result is ignored. Only the second probe decides
    // the outcome.
    bool present = co_await ffmpeg_present(path_value);
    if (!present) {
        auto install = co_await command_async(std::string(INSTALL_FFMPEG), 300, path_value);
        (void)install;
        present = co_await ffmpeg_present(path_value);
    }
    std::expected<void, std::string> out;
    if (!present)
        out = std::unexpected(std::string(
            "ffmpeg is not installed and could not be auto-installed; install it to enable screen capture"));
    co_return out;
}

std::expected<std::string, std::string> local_recording_path(const json& result,
                                                             const std::optional<std::string>& dir) {
    // Search order: structuredContent fields, then lines of the text items in content, then the
    // directory fallback. The first hit wins.
    if (result.is_object()) {
        if (auto sc = result.find("structuredContent"); sc != result.end() && sc->is_object()) {
            auto it = sc->find("last_video_path");
            // last_video_path is preferred over path when both are present.
            if (it == sc->end()) it = sc->find("path");
            if (it != sc->end() && it->is_string()) return it->get<std::string>();
        }
        if (auto content = result.find("content"); content != result.end() && content->is_array()) {
            for (const auto& item : *content) {
                std::string text;
                if (item.is_object())
                    if (auto t = item.find("text"); t != item.end() && t->is_string()) text = t->get<std::string>();
                std::size_t start = 0;
                // Using `<=` lets a last line without a trailing newline be seen and gives an
                // empty text one pass. Setting start to size+1 ends the loop after the final line.
                while (start <= text.size()) {
                    auto nl = text.find('\n', start);
                    auto line = trim(std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start));
                    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
                    for (std::string_view key : {"last_video_path:", "path:"})
                        if (line.starts_with(key)) {
                            // For a line such as `path: "/tmp/d/recording.mp4"` this yields
                            // /tmp/d/recording.mp4. An empty value falls through to the other
                            // checks.
                            auto p = unquoted(std::string_view(line).substr(key.size()));
                            if (!p.empty()) return p;
                        }
                    // A line that is only a quoted string counts when it contains "recording".
                    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
                        auto inner = line.substr(1, line.size() - 2);
                        if (inner.find("recording") != std::string::npos) return inner;
                    }
                }
            }
        }
    }
    if (dir) {
        auto p = (std::filesystem::path(*dir) / "recording.mp4").string();
        std::error_code ec;
        // The fallback is used only when the file exists; an error from exists counts as absent.
        if (std::filesystem::exists(p, ec)) return p;
    }
    return std::unexpected(std::string("could not locate recording path in stop_recording result"));
}

std::uint64_t recording_duration(const json& meta) {
    if (meta.is_object())
        if (auto d = meta.find("duration"); d != meta.end()) {
            // For example, 7200 becomes 3600. A value of -5, 1.5, "60" or a missing key gives 600.
            if (d->is_number_unsigned()) return std::min<std::uint64_t>(d->get<std::uint64_t>(), 3600);
            if (d->is_number_integer() && d->get<std::int64_t>() >= 0)
                return std::min<std::uint64_t>(std::uint64_t(d->get<std::int64_t>()), 3600);
        }
    return 600;
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    // O_CLOEXEC keeps this descriptor out of any child spawned while it is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            int e = errno;
            ::close(fd);
            return std::unexpected(os_error_text(e));
        }
        if (n == 0) break;
        data.append(buf, std::size_t(n));
    }
    ::close(fd);
    return data;
}

asio::awaitable<void> interrupt_and_wait(const ChildHandle& child, std::string path_value,
                                         std::chrono::milliseconds limit) {
    // A child already seen to exit needs no signal.
    if (child.exited->load()) co_return;
    auto pid = std::to_string(child.pid);
    std::vector<std::string> args;
    args.push_back("-INT");
    args.push_back(pid);
    // The deadline is set before the kill program runs, so that program's own run time counts
    // against limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    (void)co_await program_async("kill", std::move(args), path_value, limit);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!child.exited->load() && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        // as_tuple turns a failed or cancelled wait into a value instead of an exception. The loop
        // re-checks the flag and the deadline every 20 ms.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (child.exited->load()) co_return;
    // Deaf to the interrupt: left alone it would record the screen into a
    // directory about to be deleted until its duration (up to an hour) ran out.
    ::kill(child.pid, SIGKILL);
    // After SIGKILL it waits at most one second past the deadline and then returns, whether or not
    // the exit was seen.
    while (!child.exited->load() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(1)) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> record_start_handler(json meta, std::uint64_t stream, Writer tx, std::shared_ptr<Driver> driver,
                                           std::string path_value, CaptureTimes times) {
    // Without a driver there is nowhere to keep the recording's state.
    if (!driver) co_return send_error(tx, stream, "cua-driver not available");
    auto duration = recording_duration(meta);
    // Wayland: the driver records into dir, no child handle is kept, and the stop handler finds
    // the file through the tool's result.
    if (is_wayland_session()) {
        auto dir = unique_temp_dir("vantelle-box-rec");
        (void)make_private_dir(dir);
        json args = {{"output_dir", utf8_lossy(dir)}, {"record_video", true}};
        auto r = co_await driver->call_tool("start_recording", std::move(args));
        if (!r) co_return send_error(tx, stream, "record_start: " + r.error());
        {
            // The directory is stored only after the tool has accepted the start.
            auto slot = co_await driver->recording_dir.write();
            *slot = dir;
        }
        send_meta(tx, stream, {{"ok", true}});
        co_return send_end(tx, stream);
    }
    // X11 order: ffmpeg, private directory, display, spawn, and only then the driver's slots.
    if (auto ok = co_await ensure_local_ffmpeg(path_value); !ok) co_return send_error(tx, stream, ok.error());
    auto dir = unique_temp_dir("vantelle-box-rec");
    if (auto ec = make_private_dir(dir)) co_return send_error(tx, stream, "record_start: " + ec.message());
    // This is the same name that the stop handler rebuilds from the stored directory.
    auto out = (std::filesystem::path(dir) / "recording.mp4").string();
    auto display = x11_display();
    if (!display) co_return send_error(tx, stream, "record_start: no X11 DISPLAY available for screen recording");
    // "-t" ends the capture after the requested duration even if no stop arrives, and "-y"
    // overwrites an existing output file.
    auto started =
        start_child("ffmpeg",
                    {"-y", "-f", "x11grab", "-framerate", "30", "-i", *display, "-c:v", "libx264", "-preset",
                     "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-t", std::to_string(duration), utf8_lossy(out)},
                    path_value, {}, ChildIo::Inherit, ChildIo::Null, ChildIo::Null);
    if (!started) co_return send_error(tx, stream, "record_start: spawn ffmpeg: " + started.error());
    {
        // A recorder left from an earlier start is taken out of its slot and stopped with
        // replaced_wait. By then the new ffmpeg is already running.
        auto slot = co_await driver->recording_child.write();
        if (auto previous = std::exchange(*slot, std::nullopt))
            co_await interrupt_and_wait(*previous, path_value, times.replaced_wait);
    }
    {
        // Each slot is written in its own block, so one write guard ends before the next is taken.
        auto slot = co_await driver->recording_dir.write();
        *slot = dir;
    }
    {
        // The new child is stored last, after its directory.
        auto slot = co_await driver->recording_child.write();
        *slot = started->handle;
    }
    send_meta(tx, stream, {{"ok", true}});
    send_end(tx, stream);
}

asio::awaitable<void> record_stop_handler(std::uint64_t stream, Writer tx, std::shared_ptr<Driver> driver,
                                          std::string path_value, CaptureTimes times) {
    if (!driver) co_return send_error(tx, stream, "no active recording");
    std::expected<std::string, std::string> outcome;
    // Wayland: the tool's result is searched for the video path, with the stored directory as
    // fallback.
    if (is_wayland_session()) {
        auto r = co_await driver->call_tool("stop_recording", json::object());
        if (!r) {
            outcome = std::unexpected("stop_recording: " + r.error());
        } else {
            // The directory slot stays held through the path lookup and the file read.
            auto slot = co_await driver->recording_dir.write();
            auto path = local_recording_path(*r, *slot);
            if (!path) {
                outcome = std::unexpected(path.error());
            } else {
                auto p = *path;
                auto data = co_await read_file_async(p);
                outcome = data ? std::move(data) : std::unexpected("read recording: " + data.error());
            }
        }
    } else {
        std::optional<std::string> file;
        {
            // The file name is taken from the stored directory before the recorder is stopped.
            auto slot = co_await driver->recording_dir.write();
            if (*slot) file = (std::filesystem::path(**slot) / "recording.mp4").string();
        }
        {
            auto slot = co_await driver->recording_child.write();
            // The recorder is stopped, waiting up to stop_wait, before the file is read.
            if (auto child = std::exchange(*slot, std::nullopt))
                co_await interrupt_and_wait(*child, path_value, times.stop_wait);
        }
        // With no stored directory there is nothing to read, even if a child was stopped.
        if (!file) {
            outcome = std::unexpected(std::string("no active recording"));
        } else {
            auto p = *file;
            auto data = co_await read_file_async(p);
            outcome = data ? std::move(data) : std::unexpected("read recording: " + data.error());
        }
    }
    {
        // This runs on every path, errors included, so the directory with the screen video is
        // removed and the slot cleared before any reply is sent.
        auto slot = co_await driver->recording_dir.write();
        if (auto dir = std::exchange(*slot, std::nullopt)) remove_tree(*dir);
    }
    if (!outcome) co_return send_error(tx, stream, outcome.error());
    // size is the byte count of the body that follows.
    send_meta(tx, stream, {{"mime", "video/mp4"}, {"ok", true}, {"size", outcome->size()}});
    send_body(tx, stream, *outcome);
    send_end(tx, stream);
}

}  // namespace vantelle_server::box_agent
