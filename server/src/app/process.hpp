// Runs the start-up sequence on a small thread pool until it ends, then ends
// the process: shared by `main` and the native-mode test host.
#pragma once

#include "app/lib.hpp"

namespace vantelle_server {

[[noreturn]] void run_process(ServerConfig config);

}  // namespace vantelle_server
