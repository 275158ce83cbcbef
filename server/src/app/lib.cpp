/*
 * The server's start-up sequence and its helpers. `run` prepares the runtime directory and log,
 * optionally claims the announce file so that only one server serves a runtime, loads state, and
 * binds the REST listener and, in Tui mode, the WebSocket listener. It then spawns the background
 * tasks and waits for both listeners. The announce file goes from a placeholder with port 0 and
 * status "starting", written by `claim_announce`, to the "ready" form written by `write_announce`
 * after binding. It is removed on a clean exit.
 */
#include "app/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "system/activity.hpp"
#include "backend/backend.hpp"
#include "backend/connector.hpp"
#include "backend/web_session_store.hpp"
#include "http/listener.hpp"
#include "system/lifecycle.hpp"
#include "async/notify.hpp"
#include "domains/lifecycle.hpp"
#include "mining/client.hpp"
#include "boxes/coordinator.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "app/routes.hpp"
#include "state/chain.hpp"
#include "state/runtime.hpp"
#include "state/shared.hpp"
#include "state/theme.hpp"
#include "updater/updater.hpp"
#include "updater/version_check.hpp"

namespace vantelle_server {

namespace asio = boost::asio;
using quorral_utils::error::extend_err;
using quorral_utils::error::fail;
using quorral_utils::error::KrelError;
using quorral_utils::error::Result;
using quorral_utils::error::Status;
constexpr const char* LOG = "vantelle_server";

// Fixed REST port 9300; the WebSocket port keeps its default of 9301.
ServerConfig ServerConfig::tui() {
    ServerConfig c;
    c.port = 9300;
    c.mode = ServerMode::Tui;
    return c;
}

std::string_view mode_name(ServerMode mode) { return mode == ServerMode::Tui ? "Tui" : "Native"; }

std::string announce_file_path() { return runtime_dir() + "/native-server.json"; }

// `nlohmann::json` objects keep keys sorted, so the dump always lists pid, port, status, version
// in that order.
std::string announce_json(std::uint32_t pid, std::uint16_t port, std::string_view version, std::string_view status) {
    return nlohmann::json{{"pid", pid}, {"port", port}, {"status", status}, {"version", version}}.dump();
}

// `O_TRUNC` overwrites the placeholder left by `claim_announce`. `fchmod` narrows the file to 0600
// whatever mode `open` produced.
Status write_announce(const ServerConfig& config, std::uint16_t port) {
    std::string path = announce_file_path();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(extend_err(quorral_utils::fs::io_error(errno), "create announce file"));
    (void)::fchmod(fd, 0600);
    int e = quorral_utils::fs::write_all(fd, announce_json(std::uint32_t(::getpid()), port, config.version, "ready"));
    ::close(fd);
    if (e != 0) return fail(extend_err(quorral_utils::fs::io_error(e), "write announce file"));
    return {};
}

void remove_announce_file() { ::unlink(announce_file_path().c_str()); }

// Binding loopback port 0 makes the OS pick a free port, which is read back. The acceptor closes
// when this returns, so the number is only a probe.
Result<std::uint16_t> free_port() {
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc);
    boost::system::error_code ec;
    asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (ec) return fail(extend_err(quorral_utils::fs::io_error(ec.value()), "failed to probe a free port"));
    auto local = acceptor.local_endpoint(ec);
    if (ec) return fail(extend_err(quorral_utils::fs::io_error(ec.value()), "failed to read probed port"));
    return local.port();
}

Result<std::uint16_t> resolve_port(const ServerConfig& config) {
    // A nonzero configured port is used as is; 0 means pick one.
    if (config.port != 0) return config.port;
    return free_port();
}

// The `exchange` lets only the first call initialise OpenSSL; later calls just log.
void install_crypto_provider() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        QU_LOG_DEBUG(LOG, "a TLS crypto provider was already installed");
        return;
    }
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

asio::awaitable<bool> server_healthy_on(std::uint16_t port) {
    auto reply = co_await http::local_get(port, "/api/native/caps", std::chrono::seconds(3));
    if (!reply || reply->first < 200 || reply->first > 299) co_return false;
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object, so
    // a garbled reply counts as unhealthy.
    auto body = nlohmann::json::parse(reply->second, nullptr, false);
    co_return body.is_object() && body.contains("app") && body["app"] == "vantelle";
}

// The `O_EXCL` create is the claim. Winning it writes the "starting" placeholder and returns
// false, so this process goes on. If the file exists, it returns true only when the recorded port
// answers the health check.
asio::awaitable<bool> claim_announce() {
    std::string path = announce_file_path();
    auto pid = std::uint32_t(::getpid());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)quorral_utils::fs::write_all(fd, announce_json(pid, 0, "0.0.0", "starting"));
        ::close(fd);
        co_return false;
    }
    // Any open error other than EEXIST returns false too.
    if (errno != EEXIST) co_return false;  // writing the ready form later reports the problem
    if (auto text = quorral_utils::fs::read_file_to_string(path)) {
        auto doc = nlohmann::json::parse(*text, nullptr, false);
        if (doc.is_object() && doc.contains("port") && doc["port"].is_number_unsigned()) {
            auto port = doc["port"].get<std::uint64_t>();
            // Port 0 is the placeholder of a server still starting, so it is not probed. Values
            // above 65535 cannot be a port.
            if (port != 0 && port <= 65535 && co_await server_healthy_on(std::uint16_t(port))) {
                QU_LOG_INFO(LOG, "another vantelle-server already serves this runtime; exiting");
                co_return true;
            }
        }
    }
    // The file belongs to no live server: it is replaced with an empty one. The result of the
    // re-create is ignored because `write_announce` later rewrites the path with `O_TRUNC`
    // regardless.
    remove_announce_file();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    co_return false;
}

asio::awaitable<Status> run(ServerConfig config) {
    install_crypto_provider();
    std::string runtime = QU_CO_TRY(state::get_runtime_path());
    // Private before the log file appears in it; verify_runtime reports failures.
    ::mkdir(runtime.c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    QU_CO_TRY_VOID(quorral_utils::log::init_to_file(runtime + "/server.log"));
    QU_LOG_INFO(LOG, "Starting vantelle-server v{} ({})", VERSION, mode_name(config.mode));
    QU_CO_TRY_VOID(state::verify_runtime());
    state::write_default_themes();
    QU_LOG_INFO(LOG, "Backend URL: {}", backend::backend_url());

    bool claimed = false;
    if (config.announce) {
        // Another server already serves this runtime, so this one ends with success without
        // loading state or binding.
        if (co_await claim_announce()) co_return Status{};
        claimed = true;
    }
    auto loaded = QU_CO_TRY(state::AppState::load_or_default());
    if (!chain::network_by_id(loaded.settings.network))
        QU_LOG_WARN(LOG,
                    "Stored network '{}' is not a known network: balances show Base, transfers are refused until "
                    "a known network is chosen",
                    loaded.settings.network);
    auto shared = std::make_shared<state::SharedState>(std::move(loaded));
    touch_activity();

    auto app = AppData::make(shared, config.mode);
    // The blank objects `make` created are swapped for the process-wide updater and a file-backed
    // session store. `web_session_token` reads through the app data, so it sees this store.
    app->updater = updater::global();
    auto handles = app->shutdown;
    app->web_sessions = std::make_shared<proxy::WebSessionStore>(config.session_file);

    std::uint16_t port = config.port;
    // Only the announce mode resolves port 0 to a probed free port; otherwise `config.port` is
    // passed to `bind` as is.
    if (config.announce) port = QU_CO_TRY(resolve_port(config));

    auto ex = co_await asio::this_coro::executor;
    // The listeners need the `io_context` itself, so the coroutine's executor must belong to one.
    auto& ioc = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
    auto rest = http::Listener::bind(ioc, config.host, port, rest_app(app, config.dist_dir));
    if (!rest) co_return fail(extend_err(std::move(rest.error()), "failed to bind REST server"));
    // This server owns the runtime directory now: temporary files of a crashed
    // save are no one's.
    state::remove_stale_temp_files();
    // Written after a successful bind, so the recorded port is one this server holds.
    if (claimed) QU_CO_TRY_VOID(write_announce(config, port));

    std::shared_ptr<http::Listener> ws;
    // The WebSocket listener exists only in Tui mode; `ws` stays null in Native mode.
    if (config.mode == ServerMode::Tui) {
        auto bound = http::Listener::bind(ioc, config.host, config.ws_port, websocket_app(app));
        if (!bound) co_return fail(extend_err(std::move(bound.error()), "failed to bind WebSocket server"));
        ws = *bound;
    }
    // Both stop handles are in place before either listener answers anything,
    // so a shutdown request that comes at once stops both.
    handles->set_rest(*rest);
    if (ws) handles->set_ws(ws);
    (*rest)->start();
    QU_LOG_INFO(LOG, "REST API listening on {}:{}", config.host, (*rest)->port());
    if (ws) {
        ws->start();
        QU_LOG_INFO(LOG, "WebSocket server listening on {}:{}", config.host, ws->port());
    }

    // The background tasks are started only once both listeners are running.
    asio::co_spawn(ioc, backend_connector(app), asio::detached);
    spawn_version_check(ioc, *app);
    if (config.mode == ServerMode::Native) spawn_wallet_idle_auto_lock(ioc, shared, handles->shutdown_signal);
    std::shared_ptr<mining::MiningClient> mining_client;
    if (config.mode == ServerMode::Native) {
        std::weak_ptr<AppData> weak_app = app;
        // The mining client asks for the token through a weak pointer, so it neither keeps the app
        // data alive nor reads it after it is gone.
        mining_client = mining::MiningClient::create([weak_app]() -> std::optional<std::string> {
            auto live = weak_app.lock();
            return live && live->web_session_token ? live->web_session_token() : std::nullopt;
        });
        mining::spawn(ex, shared, mining_client);
        boxes::spawn(ex, app);
    }
    // Only Tui mode installs the signal watchers.
    if (config.mode == ServerMode::Tui) spawn_signal_watchers(ioc, handles);

    // Both listeners together: an error of either is reported.
    Status served;
    if (ws) {
        using namespace asio::experimental::awaitable_operators;
        // The `&&` operator waits until both listeners finish.
        auto [rest_done, ws_done] = co_await ((*rest)->wait() && ws->wait());
        // When both fail, the REST error is the one reported.
        served = !rest_done ? std::move(rest_done) : std::move(ws_done);
    } else {
        served = co_await (*rest)->wait();
    }
    // The listeners hold the app data, which holds these handles: let go of both.
    handles->take_rest();
    handles->take_ws();
    if (!served) co_return fail(std::move(served.error()));
    // The announce file is left in place when serving failed.
    if (claimed) remove_announce_file();
    co_return Status{};
}

}  // namespace vantelle_server
