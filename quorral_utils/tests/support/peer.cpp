/*
 * Runs a child process whose standard output is piped back, reads that output until a "PORT <n>"
 * line appears or the startup time runs out, and stops the child on destruction. Also provides a
 * self-removing temporary directory and small shell and path helpers. stop is shared by the
 * failing constructor and the destructor. It resets pid_ and out_fd_ to -1, so a second call does
 * nothing.
 */
#include "peer.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

PeerProcess::PeerProcess(std::vector<std::string> argv, std::chrono::seconds startup) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as standard output, and both original ends are closed in
    // it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_fd_ = fds[0];
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);

    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + startup;
    while (port_ == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_fd_, POLLIN, 0};
        // Waits at most for the time left. A timeout, poll error, passed deadline or end of file
        // ends the loop with port_ still 0.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        // The body runs at most once per read. Only the first "PORT " in the accumulated output is
        // examined, and only once its line has ended; until then the next read appends more.
        for (auto pos = seen.find("PORT "); pos != std::string::npos; pos = std::string::npos) {
            auto end = seen.find('\n', pos);
            if (end != std::string::npos)
                port_ = static_cast<unsigned>(std::stoul(seen.substr(pos + 5, end - pos - 5)));
        }
    }
    if (port_ == 0) {
        stop();
        // The error message includes everything the child printed, for diagnosing startup
        // failures.
        throw std::runtime_error("peer did not report its port: " + argv.back() + " printed: " + seen);
    }
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 100 checks 20 ms apart give the child about two seconds to exit after SIGTERM
        // before SIGKILL.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

std::string PeerProcess::url(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(port_);
}

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl ends up holding the created path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qu-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission first: some tests make directories read-only.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    // Errors go into ec instead of being thrown, since this runs in a destructor.
    std::filesystem::remove_all(path_, ec);
}

bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string testing_dir() { return TESTING_DIR; }

}  // namespace test_support
