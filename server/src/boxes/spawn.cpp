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

std::string find_program(const std::string& program, std::string_view path_value) {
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

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args, std::string_view path_value,
                         const std::vector<std::pair<std::string, std::string>>& extra_env) {
    auto overridden = [&](const char* entry) {
        if (std::strncmp(entry, "PATH=", 5) == 0) return true;
        for (const auto& [k, v] : extra_env)
            if (std::strncmp(entry, k.c_str(), k.size()) == 0 && entry[k.size()] == '=') return true;
        return false;
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (!overridden(*e)) env_strings_.emplace_back(*e);
    env_strings_.push_back("PATH=" + std::string(path_value));
    for (const auto& [k, v] : extra_env) env_strings_.push_back(k + "=" + v);
    arg_strings_.push_back(program);
    arg_strings_.insert(arg_strings_.end(), args.begin(), args.end());
    // Pointers are taken only once both string lists are complete.
    for (auto& a : arg_strings_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_strings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

std::expected<ProgramResult, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      std::string_view path_value, bool capture_stdout) {
    auto exe = find_program(program, path_value);
    if (exe.empty()) return std::unexpected(box_agent::os_error_text(ENOENT));
    ExecVectors vectors(program, args, path_value);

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
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, vectors.argv(), vectors.envp());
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
