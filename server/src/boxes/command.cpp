/*
 * Implements the shell and whole-file operations of the box agent. run_local_command spawns sh -c
 * with posix_spawnp and reads both output pipes with poll into capped sinks until both close or
 * the deadline passes. It then waits for the shell, killing its process group on time-out. The
 * handlers read their arguments from the request meta, call POSIX file and directory functions and
 * turn errors into json_err replies. Successful replies carry a small meta and, for reads and
 * listings, a body, and every call blocks the calling thread.
 */
#include "boxes/command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <quorral_utils/core/fs.hpp>
#include <vector>

// The process environment, copied into the child with PATH replaced.
extern char** environ;

namespace vantelle_server::box_agent {

using nlohmann::json;

namespace {

// Owns one descriptor and closes it on destruction or reset; -1 means none.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Keeps the first bytes of a stream and counts the rest.
struct CappedSink {
    std::string kept;
    bool overflow = false;
    // A few bytes beyond the cap let the decoder see a whole character at the cut.
    static constexpr std::size_t keep = command_output_cap + 4;
    // Keeps at most keep bytes in total, and any byte past that sets overflow. Example: with 10
    // bytes of room left, a 25-byte read keeps 10 and sets the flag.
    void add(const char* data, std::size_t n) {
        auto room = keep - kept.size();
        if (n > room) overflow = true;
        kept.append(data, std::min(n, room));
    }
};

// Repairs the kept bytes first and then cuts to the cap. Repair can lengthen the text because each
// replaced byte becomes three, so a text that fit in keep may still need cutting.
std::string capped_text(const CappedSink& sink) {
    auto text = utf8_lossy(sink.kept);
    // Output that fits and was never cut is returned as it is, without the marker.
    if (text.size() <= command_output_cap && !sink.overflow) return text;
    std::size_t cut = std::min(text.size(), command_output_cap);
    // Never split a character: step back over continuation bytes.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += command_truncated_marker;
    return text;
}

// Copies every entry of environ except those starting with PATH= and appends one PATH entry with
// path_value, so the child sees exactly one PATH.
std::vector<std::string> environment_with_path(std::string_view path_value) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("PATH=" + std::string(path_value));
    return env;
}

}  // namespace

std::expected<CommandOutput, std::string> run_local_command(std::string_view command, std::uint64_t seconds,
                                                            std::string_view path_value) {
    using Clock = std::chrono::steady_clock;
    auto effective = seconds == 0 ? 1 : seconds;
    auto now = Clock::now();
    // A limit too large to add to the clock never expires.
    auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    std::optional<Clock::time_point> deadline;
    // Example: with the clock far from its maximum, 30 gives a deadline 30 s from now, while a
    // value near UINT64_MAX leaves deadline empty and poll waits without a limit.
    if (effective < static_cast<std::uint64_t>(max_secs)) deadline = now + std::chrono::seconds(effective);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on descriptors
    // 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected("spawn shell: " + os_error_text(errno));
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected("spawn shell: " + os_error_text(errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null, so a command that waits for input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out can end every process the command started.
    posix_spawnattr_setpgroup(&attr, 0);
    // Gives the shell the default SIGPIPE action, whatever this process has set for it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::string cmd(command);
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, cmd.data(), nullptr};
    auto env_strings = environment_with_path(path_value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "sh", &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The posix_spawn functions return the error number instead of setting errno, hence rc.
    if (rc != 0) return std::unexpected("spawn shell: " + os_error_text(rc));
    // The parent closes its write ends so that each pipe reports end of file once the child's side
    // closes; otherwise the read loop would never finish.
    out_w.reset();
    err_w.reset();

    CappedSink sinks[2];
    Fd* readers[2] = {&out_r, &err_r};
    bool timed_out = false;
    char buf[65536];
    // Loops until both pipes are closed or the deadline passes; a descriptor leaves the poll set
    // once it is reset.
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[2];
        int nfds = 0;
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (readers[k]->fd >= 0) {
                fds[nfds] = {readers[k]->fd, POLLIN, 0};
                which[nfds++] = k;
            }
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            // poll takes an int of milliseconds, so the wait is capped at 1,000,000 ms and worked
            // out again on the next round.
            wait_ms = static_cast<int>(std::min<long long>(left, 1'000'000));
        }
        int n = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
        if (n < 0) {
            // A signal that interrupts poll means a retry; any other poll error leaves the loop
            // and goes on to wait for the shell.
            if (errno == EINTR) continue;
            break;
        }
        for (int j = 0; j < nfds; ++j) {
            if (fds[j].revents == 0) continue;
            // One read per ready descriptor per round; a hang-up also shows in revents and then
            // reads 0, which closes that reader.
            auto got = ::read(fds[j].fd, buf, sizeof buf);
            if (got > 0)
                sinks[which[j]].add(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                readers[which[j]]->reset();
        }
    }

    int status = 0;
    // The negative pid signals the whole process group created at spawn, and the shell is then
    // reaped so it leaves no zombie.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(fmt::format("command timed out after {}s", seconds));
    }
    // Both pipes are at their end; wait for the shell itself within what is left of the limit.
    for (;;) {
        // Polls every 2 ms instead of blocking, so the deadline still applies to a shell that
        // closed its outputs but keeps running.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return std::unexpected("wait: " + os_error_text(errno));
        if (deadline && Clock::now() >= *deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return std::unexpected(fmt::format("command timed out after {}s", seconds));
        }
        ::usleep(2000);
    }
    CommandOutput out;
    out.stdout_text = capped_text(sinks[0]);
    out.stderr_text = capped_text(sinks[1]);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Example: 0 gives 1 and 45 gives 45, while -3, 2.5 or "10" give 30.
std::uint64_t command_timeout_arg(const json& meta) {
    if (meta.is_object()) {
        auto it = meta.find("timeout");
        if (it != meta.end()) {
            if (it->is_number_unsigned()) return std::max<std::uint64_t>(it->get<std::uint64_t>(), 1);
            if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
                return std::max<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()), 1);
        }
    }
    return 30;
}

namespace {

// The fallback is used when meta is not an object or when the key is missing or not a string.
std::string string_arg(const json& meta, std::string_view key, std::string_view fallback) {
    if (meta.is_object()) {
        auto it = meta.find(key);
        if (it != meta.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

}  // namespace

// A missing command runs sh -c with an empty script. Spawn and time-out errors both come back as
// json_err with a "spawn: " prefix, and the success meta has code, stdout and stderr but no "ok"
// key.
OpReply run_command_handler(const json& meta, std::string_view path_value) {
    auto command = string_arg(meta, "command", "");
    auto seconds = command_timeout_arg(meta);
    auto r = run_local_command(command, seconds, path_value);
    if (!r) return json_err("spawn: " + r.error());
    json reply = {{"code", r->code}, {"stdout", std::move(r->stdout_text)}, {"stderr", std::move(r->stderr_text)}};
    return OpReply{reply.dump(), {}};
}

OpReply list_dir_handler(const json& meta) {
    auto path = string_arg(meta, "path", "/");
    // Without a path, the root directory is listed.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return json_err(fmt::format("list_dir {}: {}", path, os_error_text(errno)));
    int dfd = ::dirfd(dir);
    json entries = json::array();
    while (auto* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems leave d_type unknown, and fstatat relative to the open directory then
        // fills it in. It does not follow symlinks, so a link to a directory counts as not a
        // directory, just as DT_LNK does.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({{"name", utf8_lossy(name)}, {"is_dir", is_dir}});
    }
    ::closedir(dir);
    std::string body;
    // If dump throws, the body falls back to an empty array while count still reports the entries
    // found.
    try {
        body = entries.dump();
    } catch (...) {
        body = "[]";
    }
    json reply = {{"ok", true}, {"count", entries.size()}};
    return OpReply{reply.dump(), std::move(body)};
}

OpReply read_file_handler(const json& meta) {
    auto path = string_arg(meta, "path", "");
    // The whole file is read into memory, and the meta's size is the byte count of the body.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return json_err(fmt::format("read {}: {}", path, os_error_text(errno)));
    std::string data;
    char buf[65536];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close can change it.
            int e = errno;
            ::close(fd);
            return json_err(fmt::format("read {}: {}", path, os_error_text(e)));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    json reply = {{"ok", true}, {"size", data.size()}};
    return OpReply{reply.dump(), std::move(data)};
}

OpReply write_file_handler(const json& meta, std::string_view body) {
    // Without a path, the body is written to /tmp/agent-null.
    auto path = string_arg(meta, "path", "/tmp/agent-null");
    auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, which becomes / so create_directories has a directory
    // to check.
    if (parent.empty()) parent = "/";
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return json_err("mkdir: " + ec.message());
    // O_TRUNC replaces an existing file, and a new file gets 0666 less the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return json_err("write: " + os_error_text(errno));
    // write_all returns an errno value, with 0 meaning success.
    if (int e = quorral_utils::fs::write_all(fd, body)) {
        ::close(fd);
        return json_err("write: " + os_error_text(e));
    }
    // close can report a delayed write error, so its result is checked too.
    if (::close(fd) != 0) return json_err("write: " + os_error_text(errno));
    json reply = {{"ok", true}, {"size", body.size()}};
    return OpReply{reply.dump(), {}};
}

}  // namespace vantelle_server::box_agent
