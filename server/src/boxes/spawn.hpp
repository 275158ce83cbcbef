// Outside programs started without a shell: an argument vector, PATH set to
// the server's captured value, output discarded or captured.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantelle_server::boxes {

// The first executable `program` on the directories of `path_value` (a name
// with a slash is taken as it is); empty when there is none.
std::string find_program(const std::string& program, std::string_view path_value);

// The argument and environment vectors of a spawned program: the program and
// its args; this process's environment with PATH set to path_value and each of
// extra_env replacing its own name. Pinned in place: the vectors point into it.
class ExecVectors {
public:
    ExecVectors(const std::string& program, const std::vector<std::string>& args, std::string_view path_value,
                const std::vector<std::pair<std::string, std::string>>& extra_env = {});
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> arg_strings_, env_strings_;
    std::vector<char*> argv_, envp_;
};

struct ProgramResult {
    int exit_code = -1;      // -1 when a signal ended it
    std::string output;      // standard output, when captured
    bool timed_out = false;  // the time limit passed and the program's process group was killed
};

// Runs program (looked up on path_value) with args and waits for it. Standard
// input is /dev/null, standard error is discarded. The error is the system's
// text when the program cannot be started. With a positive `limit` the program
// runs in a process group of its own, and when it (or its captured output) has
// not ended by then, the whole group is killed and the result is `timed_out`.
std::expected<ProgramResult, std::string> run_program(
    const std::string& program, const std::vector<std::string>& args, std::string_view path_value,
    bool capture_stdout = false, std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

}  // namespace vantelle_server::boxes
