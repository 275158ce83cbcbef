/*
 * Copies text to the desktop clipboard by running an external tool: wl-copy under Wayland, or
 * xclip or xsel under X11, found on PATH. copy feeds the text to the tool's stdin through a socket
 * pair and collects its stderr in an in-memory file. It writes with a deadline, closes its end to
 * signal end of input, and then waits for the tool's own process with a second deadline. Success
 * means an exit status of 0; otherwise the stderr text, or a description of the status, becomes
 * the error.
 */
#include "quorral_utils/tui/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorral_utils::clipboard {

namespace {

using error::KrelError;

// How long a clipboard tool may take to take over the selection.
constexpr auto kToolTimeout = std::chrono::seconds(5);

struct Tool {
    std::string path;
    std::vector<std::string> args;  // argv, the program name first
};

// An unset variable and an empty one are treated alike.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// An empty PATH entry means the current directory, and the first regular executable file wins.
// Example: "/usr/bin::/bin" tries /usr/bin, then ., then /bin.
std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Wayland is tried first. If wl-copy is missing, the X tools are still tried when DISPLAY is set.
// The two errors distinguish no display server from no tool.
error::Result<Tool> pick_tool() {
    if (env_set("WAYLAND_DISPLAY")) {
        if (auto p = find_on_path("wl-copy")) return Tool{*p, {"wl-copy", "--type", "text/plain;charset=utf-8"}};
    }
    if (env_set("DISPLAY")) {
        if (auto p = find_on_path("xclip")) return Tool{*p, {"xclip", "-selection", "clipboard", "-in"}};
        if (auto p = find_on_path("xsel")) return Tool{*p, {"xsel", "--clipboard", "--input"}};
    }
    if (!env_set("WAYLAND_DISPLAY") && !env_set("DISPLAY"))
        return error::fail(KrelError::from_message("no display server: neither WAYLAND_DISPLAY nor DISPLAY is set"));
    return error::fail(
        KrelError::from_message("no clipboard tool found: install wl-clipboard (Wayland) or xclip or xsel (X11)"));
}

// Closes its descriptor on reset and at scope end, so each early return in copy closes what it
// opened.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

KrelError system_error(std::string_view what, int code) {
    return KrelError::from_message(std::string(what) + ": " + std::strerror(code));
}

// Writes all of `text` to the tool's input (a socket, so MSG_NOSIGNAL spares us SIGPIPE).
// A tool that stops reading is reported through its exit status; one that hangs runs into
// the deadline.
void write_all(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
    while (!text.empty()) {
        // MSG_DONTWAIT keeps a full socket from blocking past the deadline; poll then waits for
        // room.
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        // Any other error, or a zero-byte send, stops writing without an error; the tool's exit
        // status reports the failure.
        return;
    }
}

// Waits for the tool's own process (clipboard tools fork a server and exit), killing it
// when it hangs. Returns the wait status, or nullopt after a kill.
std::optional<int> wait_with_timeout(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // A waitpid error other than EINTR also yields nullopt, which copy reports as a timeout.
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed child is reaped so it does not remain a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string read_errors(int fd) {
    std::string out;
    char buf[512];
    ::lseek(fd, 0, SEEK_SET);
    // Reading stops after about 4 KiB; a final read may go up to 511 bytes past that limit.
    while (out.size() < 4096) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

error::Status copy(std::string_view text) {
    auto tool = pick_tool();
    if (!tool) return error::fail(std::move(tool.error()));

    int in_pipe[2];
    // SOCK_CLOEXEC keeps both ends out of the child; dup2 onto stdin gives the child a descriptor
    // without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0)
        return error::fail(system_error("could not create the tool's input", errno));
    Fd in_read{in_pipe[0]}, in_write{in_pipe[1]};
    // Errors go to an anonymous file: the tool's background server may keep it open after
    // the tool exits, which would make a pipe never reach its end.
    Fd err_file{::memfd_create("clipboard-errors", MFD_CLOEXEC)};
    if (err_file.fd < 0) return error::fail(system_error("could not create error buffer", errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_file.fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : tool->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, tool->path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return error::fail(system_error("could not start " + tool->args[0], rc));
    // Closing the read end in the parent leaves the child as its only holder.
    in_read.reset();

    write_all(in_write.fd, text, std::chrono::steady_clock::now() + kToolTimeout);
    // Closing the write end gives the tool end of input, which it waits for before taking the
    // selection.
    in_write.reset();

    auto status = wait_with_timeout(pid);
    if (!status) return error::fail(KrelError::from_message(tool->args[0] + " did not take the clipboard in time"));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    std::string why = read_errors(err_file.fd);
    // An empty stderr falls back to the exit code or the signal that ended the tool.
    if (why.empty()) {
        why = WIFEXITED(*status) ? tool->args[0] + " exited with status " + std::to_string(WEXITSTATUS(*status))
                                 : tool->args[0] + " was ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return error::fail(KrelError::from_message(why));
}

}  // namespace quorral_utils::clipboard
