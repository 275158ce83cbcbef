// vantelle-server: the loopback server of the vantelle node.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/lib.hpp"
#include "quorral_utils/core/log.hpp"

namespace {

// Tests run several servers side by side, each on ports of its own.
bool port_from_env(const char* name, std::uint16_t& port) {
    const char* value = std::getenv(name);
    if (!value) return true;
    std::string_view text(value);
    unsigned parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc{} || end != text.data() + text.size() || parsed > 65535) {
        std::cerr << "Error: " << name << " must be a port number, got `" << text << "`\n";
        return false;
    }
    port = std::uint16_t(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "mining-node") {
        std::cerr << "this vantelle-server was built without the mining-node feature; rebuild with "
                     "`--features mining-node` (desktop builds enable it)\n";
        return 0;
    }
    auto config = vantelle_server::ServerConfig::tui();
    if (!port_from_env("VANTELLE_REST_PORT", config.port) || !port_from_env("VANTELLE_WS_PORT", config.ws_port))
        return 1;

    boost::asio::io_context ioc;
    std::optional<quorral_utils::error::Status> result;
    boost::asio::co_spawn(ioc, vantelle_server::run(config),
                          [&](std::exception_ptr e, quorral_utils::error::Status status) {
                              if (e) {
                                  try {
                                      std::rethrow_exception(e);
                                  } catch (const std::exception& ex) {
                                      status = quorral_utils::error::fail(quorral_utils::error::KrelError::from(ex));
                                  }
                              }
                              result = std::move(status);
                              ioc.stop();
                          });
    unsigned extra = std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < extra; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
    int code = 0;
    if (result && !*result) {
        std::cerr << "Error: " << result->error().debug() << "\n";
        code = 1;
    }
    // Background tasks are not joined: end the process here rather than tear
    // down an io_context with coroutines still suspended in it.
    spdlog::shutdown();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}
