// Starting helper programs (notify-send, the apply script) without waiting
// for them. Their exit is collected in the background so no zombie stays.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace vantelle_server::native {

struct SpawnOptions {
    bool null_stdio = false;  // standard streams on /dev/null instead of ours
    bool new_group = false;   // a process group of its own, out of reach of our terminal's signals
};

// Starts argv[0] (looked up in PATH) with these arguments; no shell is
// involved. The error is the system's text.
std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options = {});

}  // namespace vantelle_server::native
