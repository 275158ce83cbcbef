/*
 * Runs the server's REST and websocket listeners inside the test process on one io_context driven
 * by two threads. HOME points at a temporary directory, so state is loaded from and saved to a
 * fresh runtime directory. A detached coroutine counts connector nudges until a stop watch fires.
 * The destructor stops the listeners, fires the stop watch and the shutdown signal, and drops
 * every reference to the listeners. It then lets the io_context run out of work before joining the
 * threads.
 */
#include "local_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include "system/auth.hpp"
#include "system/lifecycle.hpp"
#include "async/notify.hpp"
#include "app/routes.hpp"
#include "state/runtime.hpp"
#include "state/theme.hpp"

namespace test_support {

namespace asio = boost::asio;
using namespace vantelle_server;

LocalServer::LocalServer(vantelle_server::http::ListenerOptions options) {
    ::setenv("HOME", home_.path().c_str(), 1);
    if (!state::verify_runtime()) throw std::runtime_error("runtime directory");
    state::write_default_themes();
    auto loaded = state::AppState::load_or_default();
    if (!loaded) throw std::runtime_error(loaded.error().display());
    shared_ = std::make_shared<state::SharedState>(std::move(*loaded));
    app_ = AppData::make(shared_, ServerMode::Tui);
    // Port 0 lets the system pick a free port; rest_port and ws_port read back the chosen one.
    rest_ = *http::Listener::bind(ioc_, "127.0.0.1", 0, rest_app(app_), options);
    ws_ = *http::Listener::bind(ioc_, "127.0.0.1", 0, websocket_app(app_), options);
    app_->shutdown->set_rest(rest_);
    app_->shutdown->set_ws(ws_);
    rest_->start();
    ws_->start();
    // Counts the connector nudges the handlers send.
    nudges_ = std::make_shared<std::atomic<int>>(0);
    stop_ = std::make_shared<Watch>(false);
    asio::co_spawn(
        ioc_,
        [nudge = app_->connector_nudge, count = nudges_, stop = stop_]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            while (true) {
                // Whichever event comes first wins. Index 1 means the stop watch reached true,
                // which ends the coroutine so the io_context can run out of work.
                auto woke = co_await (nudge->notified() || stop->until(true));
                if (woke.index() == 1) co_return;
                ++*count;
            }
        },
        asio::detached);
    // The threads start last, once both listeners and the counting coroutine are in place.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void drain_and_join(asio::io_context& ioc, std::vector<std::thread>& threads, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits for run() to return on its own; after the limit, stop() forces it so the joins cannot
    // hang.
    while (!ioc.stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ioc.stop();
    for (auto& t : threads) t.join();
    threads.clear();
}

LocalServer::~LocalServer() {
    auto done = asio::co_spawn(ioc_, stop_listeners(rest_, ws_), asio::use_future);
    // The wait is capped at five seconds and its result is ignored.
    done.wait_for(std::chrono::seconds(5));
    // Without this send the counting coroutine loops forever, and drain_and_join would only end by
    // its time limit.
    stop_->send(true);
    app_->shutdown->shutdown_signal->send(true);  // background follow-ups end with it
    // Shutdown's own references to the listeners are taken back and dropped together with rest_
    // and ws_.
    app_->shutdown->take_rest();
    app_->shutdown->take_ws();
    rest_.reset();
    ws_.reset();
    drain_and_join(ioc_, threads_);
}

std::string LocalServer::add_token() {
    std::string t = auth::generate_admin_token();
    with_state([&](state::AppState& s) { s.admin_tokens.insert(t); });
    return t;
}

int LocalServer::nudges() const { return nudges_->load(); }

}  // namespace test_support
