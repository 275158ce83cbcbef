#include "app/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "quorral_utils/core/log.hpp"

namespace vantelle_server {

void run_process(ServerConfig config) {
    boost::asio::io_context ioc;
    std::optional<quorral_utils::error::Status> result;
    boost::asio::co_spawn(ioc, run(std::move(config)), [&](std::exception_ptr e, quorral_utils::error::Status status) {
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
    // A task that throws out of a handler ends that task, never the process
    // with the open wallet session in it.
    auto run_guarded = [&ioc] {
        while (true) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                QU_LOG_ERROR("vantelle_server", "a task ended with an error: {}", e.what());
            } catch (...) {
                QU_LOG_ERROR("vantelle_server", "a task ended with an unknown error");
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < extra; ++i) pool.emplace_back(run_guarded);
    run_guarded();
    for (auto& t : pool) t.join();
    int code = 0;
    if (result && !*result) {
        std::cerr << "Error: " << result->error().debug() << "\n";
        code = 1;
    }
    // Background tasks are not joined: end the process here rather than tear
    // down an io_context with coroutines still suspended in it.
    // Every log line already reached the file (the loggers flush on each event).
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace vantelle_server
