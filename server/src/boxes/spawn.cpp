#include "boxes/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "boxes/agent_reply.hpp"

extern char** environ;

namespace vantelle_server::boxes {

namespace {

// The first executable file named program on the directories of path_value.
std::string locate(const std::string& program, std::string_view path_value) {
    if (program.find('/') != std::string::npos) return program;
    std::string_view rest = path_value;
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    return {};
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      std::string_view path_value, bool capture_stdout) {
    auto exe = locate(program, path_value);
    if (exe.empty()) return std::unexpected(box_agent::os_error_text(ENOENT));

    std::vector<std::string> env_strings;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("PATH=" + std::string(path_value));
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipefd[2] = {-1, -1};
    if (capture_stdout && ::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(box_agent::os_error_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture_stdout)
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result;
    if (capture_stdout) {
        ::close(pipefd[1]);
        if (rc == 0) {
            char buf[65536];
            for (;;) {
                auto n = ::read(pipefd[0], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                result.output.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(pipefd[0]);
    }
    if (rc != 0) return std::unexpected(box_agent::os_error_text(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(box_agent::os_error_text(errno));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vantelle_server::boxes
