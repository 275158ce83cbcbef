/*
 * Starts outside programs with posix_spawn and waits for them, optionally capturing standard
 * output and enforcing a time limit. find_program resolves the executable against a given PATH
 * value, ExecVectors builds argv and envp around that PATH, and run_program wires the standard
 * descriptors, spawns, and then either reads and waits with no limit or hands the child to
 * wait_bounded. wait_bounded interleaves reaping the child with draining its output pipe until a
 * deadline, and on timeout kills the child's whole process group.
 */
#include "boxes/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "boxes/agent_reply.hpp"

// The process environment, copied into each child's envp by ExecVectors.
extern char** environ;

namespace vantelle_server::boxes {

std::string find_program(const std::string& program, std::string_view path_value) {
    if (program.find('/') != std::string::npos) return program;
    std::string_view rest = path_value;
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // An empty PATH entry, as in "a::b" or a leading or trailing colon, stands for the current
        // directory, so an empty path_value yields the single candidate "./program".
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    return {};
}

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args, std::string_view path_value,
                         const std::vector<std::pair<std::string, std::string>>& extra_env) {
    // An inherited entry is dropped when its name is PATH or one of the extra_env keys; the name
    // must be followed by '=', so a key "HOME" removes "HOME=/x" but keeps "HOMEDIR=/y".
    auto overridden = [&](const char* entry) {
        if (std::strncmp(entry, "PATH=", 5) == 0) return true;
        for (const auto& [k, v] : extra_env)
            if (std::strncmp(entry, k.c_str(), k.size()) == 0 && entry[k.size()] == '=') return true;
        return false;
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (!overridden(*e)) env_strings_.emplace_back(*e);
    // Added after the filtered inherited entries, so the child sees exactly one PATH, followed by
    // the extra_env pairs.
    env_strings_.push_back("PATH=" + std::string(path_value));
    for (const auto& [k, v] : extra_env) env_strings_.push_back(k + "=" + v);
    // argv[0] is the program as the caller named it, not the path find_program resolved.
    arg_strings_.push_back(program);
    arg_strings_.insert(arg_strings_.end(), args.begin(), args.end());
    // Pointers are taken only once both string lists are complete.
    for (auto& a : arg_strings_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_strings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

namespace {

// Waits for `pid` (and the end of `out_fd` when it is not -1, gathering its
// bytes) until `deadline`. True when both ended in time.
bool wait_bounded(pid_t pid, int out_fd, std::chrono::steady_clock::time_point deadline, ProgramResult& result,
                  int& status, int& wait_error) {
    // A descriptor that becomes readable when the child ends; without one
    // (an old kernel) the child is polled.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // With no pipe to drain, reading starts false and the loop ends as soon as the child is
    // reaped.
    bool ended = false, reading = out_fd >= 0;
    while (true) {
        if (!ended) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                ended = true;
            } else if (r < 0 && errno != EINTR) {
                wait_error = errno;
                ended = true;
            }
        }
        if (ended && !reading) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2];
        nfds_t n = 0;
        int out_index = -1;
        if (reading) {
            out_index = int(n);
            fds[n++] = {out_fd, POLLIN, 0};
        }
        // The pidfd is polled only until the child is reaped; after that only the output pipe can
        // wake the poll.
        if (!ended && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        // Without a pidfd, each poll sleeps at most 20 ms so waitpid is retried: with 500 ms left
        // the step is 20 ms, with 7 ms left it is 7.
        auto step = (!ended && pidfd < 0) ? std::min<long long>(left.count(), 20) : left.count();
        int ready = ::poll(fds, n, int(std::min<long long>(step, INT32_MAX)));
        if (ready < 0 && errno != EINTR) break;
        // Any revents, including POLLHUP, leads to a read; at end of file read returns 0 and
        // reading stops.
        if (ready > 0 && out_index >= 0 && fds[out_index].revents != 0) {
            char buf[65536];
            auto got = ::read(out_fd, buf, sizeof buf);
            if (got > 0)
                result.output.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                reading = false;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (ended && !reading) return true;
    // Late: the whole group goes, so a grandchild holding the output cannot linger.
    ::kill(-pid, SIGKILL);
    // A child not yet reaped is waited for without a bound here, after SIGKILL, so no zombie is
    // left behind.
    if (!ended)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return false;
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      std::string_view path_value, bool capture_stdout,
                                                      std::chrono::milliseconds limit) {
    auto exe = find_program(program, path_value);
    if (exe.empty()) return std::unexpected(box_agent::os_error_text(ENOENT));
    // ExecVectors gets the program name as given; posix_spawn below is given the resolved path.
    ExecVectors vectors(program, args, path_value);
    // A zero or negative limit means no deadline, no process group of its own and a blocking wait.
    bool bounded = limit.count() > 0;
    auto deadline = std::chrono::steady_clock::now() + limit;

    int pipefd[2] = {-1, -1};
    // Both pipe ends are close-on-exec, so the child keeps only the copy that dup2 places on
    // descriptor 1.
    if (capture_stdout && ::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(box_agent::os_error_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture_stdout)
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (bounded) {
        // Its own group, so the time limit reaches everything it started.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ProgramResult result;
    // The parent's write end is closed right after the spawn; otherwise the pipe would never reach
    // end of file and the reads below would wait forever.
    if (capture_stdout) ::close(pipefd[1]);
    if (rc != 0) {
        if (capture_stdout) ::close(pipefd[0]);
        return std::unexpected(box_agent::os_error_text(rc));
    }
    int status = 0;
    if (bounded) {
        int wait_error = 0;
        bool in_time = wait_bounded(pid, capture_stdout ? pipefd[0] : -1, deadline, result, status, wait_error);
        if (capture_stdout) ::close(pipefd[0]);
        if (!in_time) {
            result.timed_out = true;
            result.exit_code = -1;
            return result;
        }
        // The wait error is checked only after a timely end; a timeout returns a result with
        // timed_out set instead.
        if (wait_error != 0) return std::unexpected(box_agent::os_error_text(wait_error));
    } else {
        if (capture_stdout) {
            char buf[65536];
            for (;;) {
                auto n = ::read(pipefd[0], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                result.output.append(buf, static_cast<std::size_t>(n));
            }
            ::close(pipefd[0]);
        }
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return std::unexpected(box_agent::os_error_text(errno));
        }
    }
    // A child ended by a signal gets exit code -1, the same value a timeout reports.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vantelle_server::boxes
