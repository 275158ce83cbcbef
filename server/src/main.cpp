// vantelle-server: the loopback server of the vantelle node.
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/process.hpp"

namespace {

// Tests run several servers side by side, each on ports of its own.
bool port_from_env(const char* name, std::uint16_t& port) {
    const char* value = std::getenv(name);
    // An unset variable keeps the configured default and counts as success.
    if (!value) return true;
    std::string_view text(value);
    unsigned parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole value must be decimal digits within 0–65535; e.g. "8080x" and "70000" are
    // rejected, as is a sign or an empty value.
    if (ec != std::errc{} || end != text.data() + text.size() || parsed > 65535) {
        std::cerr << "Error: " << name << " must be a port number, got `" << text << "`\n";
        return false;
    }
    port = std::uint16_t(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // This build has no mining-node subcommand; asking for it prints a hint and exits with status
    // 0.
    if (argc >= 2 && std::string_view(argv[1]) == "mining-node") {
        std::cerr << "this vantelle-server was built without the mining-node feature; rebuild with "
                     "`--features mining-node` (desktop builds enable it)\n";
        return 0;
    }
    auto config = vantelle_server::ServerConfig::tui();
    // Short-circuits: when the REST port is invalid, the WS port is not parsed, and the process
    // exits with status 1.
    if (!port_from_env("VANTELLE_REST_PORT", config.port) || !port_from_env("VANTELLE_WS_PORT", config.ws_port))
        return 1;

    vantelle_server::run_process(std::move(config));
}
