// Test host for native mode: runs the server's start-up sequence with a native
// configuration taken from its command line, as a desktop host would. Not
// installed; tests start it like the server binary.
//
//   vantelle-native-host [--port N] [--dist-dir PATH] [--session-file PATH]
//                        [--no-announce] [--version TEXT] [--host ADDR]
//                        [--box-second-ms N]
//
// --box-second-ms shortens the box coordinator's second, so its ticks come
// fast enough for a test.
//
// Defaults: port 0 (a free port), announce on, so the bound port is read from
// native-server.json in the runtime directory.
#include <charconv>
#include <iostream>
#include <string_view>

#include "app/process.hpp"
#include "boxes/coordinator.hpp"

namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc{} || end != text.data() + text.size() || parsed > 65535) return false;
    port = std::uint16_t(parsed);
    return true;
}

int usage(std::string_view problem) {
    std::cerr << "vantelle-native-host: " << problem << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    auto config = vantelle_server::ServerConfig::defaults();
    config.mode = vantelle_server::ServerMode::Native;
    config.announce = true;
    config.port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        bool has_value = i + 1 < argc;
        if (arg == "--no-announce") {
            config.announce = false;
        } else if (!has_value) {
            return usage("missing value or unknown option: " + std::string(arg));
        } else if (arg == "--port") {
            if (!parse_port(argv[++i], config.port)) return usage("--port needs a port number");
        } else if (arg == "--dist-dir") {
            config.dist_dir = argv[++i];
        } else if (arg == "--session-file") {
            config.session_file = argv[++i];
        } else if (arg == "--version") {
            config.version = argv[++i];
        } else if (arg == "--host") {
            config.host = argv[++i];
        } else if (arg == "--box-second-ms") {
            std::uint16_t ms = 0;
            if (!parse_port(argv[++i], ms) || ms == 0) return usage("--box-second-ms needs 1..65535");
            vantelle_server::boxes::shared().second = std::chrono::milliseconds(ms);
        } else {
            return usage("unknown option: " + std::string(arg));
        }
    }
    vantelle_server::run_process(std::move(config));
}
