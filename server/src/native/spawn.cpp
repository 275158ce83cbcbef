/*
 * Starts a program with posix_spawnp, optionally on /dev/null streams and in its own process
 * group, then reaps it on a detached thread so the caller never waits.
 */
#include "native/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vantelle_server::native {

std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options) {
    if (argv.empty()) return std::unexpected(std::string("no program"));
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers; the strings belong to argv, which outlives the
    // call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Descriptors 0 to 2 are reopened on /dev/null in the child only.
    if (options.null_stdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    short flags = 0;
    if (options.new_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's own pid its process group id.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    // rc is the error number itself, not errno; the child receives this process's environment.
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    // Reaps this child only (never waitpid(-1)), so other code's children are left alone.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return pid;
}

}  // namespace vantelle_server::native
