// The server's two listeners run inside the test process, on ports the system
// picks, so a test can put admin tokens into the state and look at it directly.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/app_data.hpp"
#include "http/listener.hpp"
#include "async/notify.hpp"
#include "peers.hpp"
#include "state/shared.hpp"

namespace test_support {

// Lets the io_context run out of work (every coroutine ended), then joins its
// threads; after `limit` it is stopped instead.
void drain_and_join(boost::asio::io_context& ioc, std::vector<std::thread>& threads,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

class LocalServer {
public:
    explicit LocalServer(vantelle_server::http::ListenerOptions options = {});
    ~LocalServer();

    unsigned rest_port() const { return rest_->port(); }
    unsigned ws_port() const { return ws_->port(); }
    const std::string& home() const { return home_.path(); }
    std::string runtime() const { return home_.path() + "/.vantelle"; }

    // Inserts a fresh admin token and returns it.
    std::string add_token();
    // Runs `f` on the state under the write lock, from the test thread.
    template <class F>
    auto with_state(F&& f) {
        auto guard = shared_->try_write();
        while (!guard) {
            std::this_thread::yield();
            guard = shared_->try_write();
        }
        return f(**guard);
    }
    std::shared_ptr<vantelle_server::state::SharedState> shared() const { return shared_; }
    vantelle_server::AppData& app() const { return *app_; }
    int nudges() const;

private:
    TempDir home_;
    boost::asio::io_context ioc_;
    std::shared_ptr<vantelle_server::state::SharedState> shared_;
    std::shared_ptr<vantelle_server::AppData> app_;
    std::shared_ptr<vantelle_server::http::Listener> rest_, ws_;
    std::shared_ptr<std::atomic<int>> nudges_;
    std::shared_ptr<vantelle_server::Watch> stop_;
    std::vector<std::thread> threads_;
};

}  // namespace test_support
