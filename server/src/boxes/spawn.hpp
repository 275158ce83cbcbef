// Outside programs started without a shell: an argument vector, PATH set to
// the server's captured value, output discarded or captured.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantelle_server::boxes {

struct ProgramResult {
    int exit_code = -1;  // -1 when a signal ended it
    std::string output;  // standard output, when captured
};

// Runs program (looked up on path_value) with args and waits for it. Standard
// input is /dev/null, standard error is discarded. The error is the system's
// text when the program cannot be started.
std::expected<ProgramResult, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      std::string_view path_value, bool capture_stdout = false);

}  // namespace vantelle_server::boxes
