// Starts the native-mode test host under a temporary HOME and finds its port
// in the announce file.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/peers.hpp"

namespace test_support {

class NativeHost {
public:
    // `args` go to the host after its name; `env` on top of HOME=home.
    NativeHost(const std::string& home, std::vector<std::string> args = {},
               std::map<std::string, std::optional<std::string>> env = {});
    unsigned port() const { return port_; }
    Process& process() { return *process_; }

private:
    std::unique_ptr<Process> process_;
    unsigned port_ = 0;
};

}  // namespace test_support
