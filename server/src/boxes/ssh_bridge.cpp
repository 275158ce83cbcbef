/*
 * Exposes a box's SSH server on a loopback TCP port by relaying each accepted connection over a
 * backend WebSocket. ssh_start authenticates the request, fetches the SSH details and private key
 * from the backend, stores the key under HOME, binds a listener and registers it in the shared
 * SshTunnels map; ssh_stop removes and aborts it, and ssh_status reports it. run_listener accepts
 * connections and starts connection_task for each, which opens the WebSocket with the web session
 * cookie and runs bridge_connection, pairing tcp_to_ws with ws_to_tcp until either direction ends.
 * The tunnels mutex guards the map, and each listener task lives until it is aborted through its
 * handle.
 */
#include "boxes/ssh_bridge.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "boxes/agent_reply.hpp"
#include "boxes/coordinator.hpp"
#include "system/auth.hpp"
#include "boxes/vm.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"
#include "quorral_utils/net/ws_client.hpp"

namespace vantelle_server::box_ssh {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
namespace ws = quorral_utils::ws;
using asio::ip::tcp;
constexpr const char* LOG = "vantelle_server::box_ssh";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds SSH_INFO_TIMEOUT{30};

// Reads the map under the mutex; an id with no running bridge gives nullopt.
std::optional<std::uint16_t> SshTunnels::port_of(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second.port;
}

std::expected<SshInfo, std::string> parse_ssh_info(std::string_view body) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("ssh info unreadable: {}", e.what()));
    }
    SshInfo info;
    // A well-formed JSON body that is not an object is not an error: the defaults from SshInfo
    // (user root, port 2222, no key) are returned.
    if (!doc.is_object()) return info;
    auto ssh = doc.find("ssh");
    if (ssh != doc.end() && ssh->is_object()) {
        auto port = ssh->find("port");
        // Only a non-negative integer is taken; a negative one, a float or a string leaves the
        // default port.
        if (port != ssh->end() && (port->is_number_unsigned() || port->is_number_integer()) &&
            !(port->is_number_integer() && port->get<std::int64_t>() < 0)) {
            auto v = port->get<std::uint64_t>();
            // A port beyond 16 bits is refused rather than cut to another port.
            if (v > 65535) return std::unexpected(fmt::format("ssh info unreadable: port {} out of range", v));
            info.port = std::uint16_t(v);
        }
        auto user = ssh->find("user");
        if (user != ssh->end() && user->is_string()) info.user = user->get<std::string>();
        auto fp = ssh->find("fingerprint");
        if (fp != ssh->end() && fp->is_string()) info.fingerprint = fp->get<std::string>();
    }
    auto key = doc.find("private_key");
    if (key != doc.end() && key->is_string()) info.private_key = key->get<std::string>();
    return info;
}

asio::awaitable<std::expected<SshInfo, std::string>> fetch_ssh_info(std::string backend_base, std::string box_id,
                                                                    std::string token) {
    qhttp::Request req;
    // The box id is percent-encoded as a path segment, and the web session token is sent as the
    // vtl_web cookie.
    req.url = fmt::format("{}/api/web/boxes/{}/ssh?deliver=1", backend_base, urlencode(box_id));
    req.headers = {{"cookie", "vtl_web=" + token}};
    req.timeout = SSH_INFO_TIMEOUT;
    auto res = co_await qhttp::request(std::move(req));
    if (!res) co_return std::unexpected(fmt::format("fetch ssh info: {}", res.error().message_or_placeholder()));
    // Any status outside 2xx is refused before the body is looked at.
    if (res->status < 200 || res->status > 299)
        co_return std::unexpected(fmt::format("ssh info rejected (HTTP {})", qhttp::status_text(res->status)));
    if (res->body_error)
        co_return std::unexpected(fmt::format("fetch ssh info: {}", res->body_error->message_or_placeholder()));
    co_return parse_ssh_info(res->body);
}

namespace {

std::string home_dir() {
    const char* home = std::getenv("HOME");
    // An unset HOME, or one that is not valid UTF-8, falls back to ".", so keys land under
    // ./.vantelle/keys.
    return home && quorral_utils::fs::is_valid_utf8(home) ? std::string(home) : std::string(".");
}

}  // namespace

std::string keys_path(std::string_view box_id) { return fmt::format("{}/.vantelle/keys/box-{}", home_dir(), box_id); }

std::expected<std::string, std::string> write_key_file(std::string_view box_id, std::string_view key) {
    auto path = keys_path(box_id);
    auto dir = quorral_utils::fs::parent_of(path);
    // Only the ancestors of the key directory (…/.vantelle) are created here; the key directory
    // itself is made separately so it can get 0700.
    if (auto made = quorral_utils::fs::create_dir_all(quorral_utils::fs::parent_of(dir)); !made)
        return std::unexpected(fmt::format("create keys dir: {}", made.error().message_or_placeholder()));
    // The key directory is private from its creation on.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("create keys dir: " + box_agent::os_error_text(errno));
    // chmod also covers a directory that already existed with wider permissions, since mkdir
    // leaves such a directory untouched.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected("create keys dir: " + box_agent::os_error_text(errno));
    // Written to a 0600 temporary file and renamed over: never readable by others.
    if (auto w = quorral_utils::fs::write_string_to_file(path, key, quorral_utils::fs::FileMode::Secret); !w)
        return std::unexpected(fmt::format("write key: {}", w.error().message_or_placeholder()));
    return path;
}

std::string command_line(std::string_view key_path, std::uint16_t port) {
    // The key path is single-quoted for the shell, and the host key is not checked against or
    // stored in known_hosts.
    return fmt::format("ssh -i '{}' -p {} -o UserKnownHostsFile=/dev/null root@127.0.0.1", key_path, port);
}

std::string derive_ws_base(std::string_view base) {
    if (base.starts_with("https")) return "wss" + std::string(base.substr(5));
    return "ws" + std::string(base.size() >= 4 ? base.substr(4) : std::string_view{});
}

std::string urlencode(std::string_view text) { return backend::path_segment(text); }

std::string ws_url(std::string_view backend_base, std::string_view box_id) {
    return fmt::format("{}/api/boxes/{}/ssh/ws", derive_ws_base(backend_base), urlencode(box_id));
}

namespace {

// The fingerprint and user appear only when fresh SshInfo is passed, so replies for an already
// running bridge and from ssh_status omit them.
http::Response running_reply(std::uint16_t port, const std::string& id, std::optional<SshInfo> info = std::nullopt) {
    nlohmann::json out = nlohmann::json::object();
    out["command"] = command_line(keys_path(id), port);
    out["host"] = "127.0.0.1";
    out["port"] = port;
    out["status"] = "running";
    if (info) {
        out["fingerprint"] = info->fingerprint;
        out["user"] = info->user;
    }
    return http::Response::json(200, out);
}

std::expected<std::shared_ptr<tcp::acceptor>, std::string> bind_listener(const asio::any_io_executor& ex,
                                                                         unsigned port) {
    // ssh_start can ask for a port up to two past the backend's port, so 65534 + 2 = 65536 is
    // refused here instead of wrapping to port 0.
    if (port > 65535) return std::unexpected(fmt::format("bind 127.0.0.1:{}: port out of range", port));
    auto acceptor = std::make_shared<tcp::acceptor>(ex);
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::loopback(), std::uint16_t(port));
    acceptor->open(ep.protocol(), ec);
    // Each step runs only if the previous one succeeded; the first error code is the one reported.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(fmt::format("bind 127.0.0.1:{}: {}", port, box_agent::os_error_text(ec.value())));
    return acceptor;
}

asio::awaitable<void> tcp_to_ws(std::shared_ptr<tcp::socket> sock, std::shared_ptr<ws::Connection> conn,
                                std::shared_ptr<domains::Mailbox<int>> done) {
    std::vector<std::uint8_t> buf(65536);
    while (true) {
        auto [ec, n] = co_await sock->async_read_some(asio::buffer(buf), use_tuple);
        // A read error or a zero-byte read ends this direction; the WebSocket is then closed so
        // the backend sees the end.
        if (ec || n == 0) break;
        auto sent = co_await conn->write_binary(std::span<const std::uint8_t>(buf.data(), n));
        if (!sent) break;
    }
    (void)co_await conn->close();
    done->push(1);
}

asio::awaitable<void> ws_to_tcp(std::shared_ptr<tcp::socket> sock, std::shared_ptr<ws::Connection> conn,
                                std::shared_ptr<domains::Mailbox<int>> done) {
    while (true) {
        auto msg = co_await conn->read();
        if (!msg || msg->kind == ws::MessageKind::Close) break;
        // Text frames carry error messages from the backend: they are logged, and only binary
        // frames reach the TCP client.
        if (msg->kind == ws::MessageKind::Text) {
            QU_LOG_WARN(LOG, "Box SSH tunnel error from backend: {}", msg->data);
            continue;
        }
        auto [ec, n] = co_await asio::async_write(*sock, asio::buffer(msg->data), use_tuple);
        if (ec) break;
    }
    boost::system::error_code ignored;
    // Only the sending half is shut down, so the SSH client sees end of stream while its own
    // remaining bytes can still be read by tcp_to_ws.
    sock->shutdown(tcp::socket::shutdown_send, ignored);
    done->push(2);
}

// Copies the two byte streams until either direction ends.
asio::awaitable<void> bridge_connection(std::shared_ptr<tcp::socket> sock, std::shared_ptr<ws::Connection> conn) {
    auto ex = co_await asio::this_coro::executor;
    // The first direction to finish pushes to this mailbox; the value pushed (1 or 2) is not
    // looked at.
    auto done = std::make_shared<domains::Mailbox<int>>(ex);
    asio::co_spawn(ex, tcp_to_ws(sock, conn, done), asio::detached);
    asio::co_spawn(ex, ws_to_tcp(sock, conn, done), asio::detached);
    (void)co_await done->pop();
    // The other direction is abandoned: its pending operation fails once both ends are dropped.
    conn->abort();
    boost::system::error_code ignored;
    sock->close(ignored);
}

asio::awaitable<void> connection_task(std::shared_ptr<tcp::socket> sock, std::string url, std::string token) {
    qhttp::HeaderList headers;
    // With an empty token no cookie header is sent.
    if (!token.empty()) headers.push_back({"cookie", "vtl_web=" + token});
    auto conn = co_await ws::connect(url, std::move(headers));
    // A failed WebSocket connect just closes the accepted socket; the SSH client sees the
    // connection drop.
    if (!conn) {
        boost::system::error_code ignored;
        sock->close(ignored);
        co_return;
    }
    co_await bridge_connection(sock, *conn);
}

asio::awaitable<void> run_listener(std::shared_ptr<tcp::acceptor> acceptor, std::string url, std::string token) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pause(ex);
    while (true) {
        auto sock = std::make_shared<tcp::socket>(ex);
        auto [ec] = co_await acceptor->async_accept(*sock, use_tuple);
        // Cancellation is checked after each accept, whether or not the accept itself failed, so
        // an abort during the wait ends the loop.
        auto cs = co_await asio::this_coro::cancellation_state;
        // Aborted through the handle: the listening socket closes with this task.
        if (cs.cancelled() != asio::cancellation_type::none) break;
        if (ec) {
            // Out of descriptors and the like: let the system recover a little.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Each connection runs on a strand of its own, and the URL and token are copied into it.
        asio::co_spawn(asio::make_strand(ex), connection_task(std::move(sock), url, token), asio::detached);
    }
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

constexpr std::string_view KEY_GONE =
    "the SSH key for this box is not saved to the cloud and no local copy exists; it was already handed off to this "
    "device. Re-create the box to get a new key.";

}  // namespace

asio::awaitable<http::Reply> ssh_start(http::Request& request, const AppData& app) {
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    // The id names the key file and goes into backend URLs.
    if (!vm::valid_box_id(id)) co_return http::failure(400, "invalid box id");
    auto& tunnels = *boxes::shared().ssh;
    // A bridge that is already running is reported without contacting the backend.
    if (auto port = tunnels.port_of(id)) co_return running_reply(*port, id);
    auto token = app.web_session_token ? app.web_session_token() : std::nullopt;
    if (!token) co_return http::failure(401, "no active web session");
    auto base = backend::backend_url();
    auto info = co_await fetch_ssh_info(base, id, *token);
    if (!info) co_return http::failure(502, info.error());
    // A key sent by the backend overwrites the local file; with no key in the answer, an earlier
    // local copy must already exist, or the reply is 412.
    if (info->private_key) {
        auto written = write_key_file(id, *info->private_key);
        if (!written) co_return http::failure(500, written.error());
    } else {
        struct stat st {};
        if (::stat(keys_path(id).c_str(), &st) != 0) co_return http::failure(412, std::string(KEY_GONE));
    }
    auto ex = co_await asio::this_coro::executor;
    std::expected<std::shared_ptr<tcp::acceptor>, std::string> bound = std::unexpected(std::string());
    unsigned bound_port = 0;
    // Up to three ports are tried in turn: with backend port 2222 these are 2222, 2223 and 2224,
    // and the error of the last attempt is reported.
    for (unsigned i = 0; i < 3; ++i) {
        bound_port = unsigned(info->port) + i;
        bound = bind_listener(ex, bound_port);
        if (bound) break;
    }
    if (!bound)
        co_return http::failure(500, fmt::format("could not bind ssh listener near {}: {}", info->port, bound.error()));
    // The listener starts before the map is checked again, so two overlapping starts may each bind
    // a port for a moment.
    auto task = domains::spawn_abortable(ex, run_listener(*bound, ws_url(base, id), *token));
    {
        std::lock_guard lock(tunnels.mutex);
        auto it = tunnels.map.find(id);
        if (it != tunnels.map.end()) {
            // An overlapping start won: keep its listener, the only one the map can reach.
            task.abort();
            co_return running_reply(it->second.port, id);
        }
        tunnels.map.emplace(id, TunnelHandle{std::uint16_t(bound_port), task});
    }
    // Only this path passes the fetched SshInfo on, so only a fresh start reports fingerprint and
    // user.
    co_return running_reply(std::uint16_t(bound_port), id, *info);
}

asio::awaitable<http::Reply> ssh_stop(http::Request& request, const AppData& app) {
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    auto& tunnels = *boxes::shared().ssh;
    std::optional<TunnelHandle> removed;
    {
        std::lock_guard lock(tunnels.mutex);
        auto it = tunnels.map.find(id);
        if (it != tunnels.map.end()) {
            // The handle is copied out and aborted after the lock is released, and the reply is
            // "stopped" whether or not a bridge existed.
            removed = it->second;
            tunnels.map.erase(it);
        }
    }
    if (removed) removed->task.abort();
    co_return http::Response::json_text(200, R"({"status":"stopped"})");
}

asio::awaitable<http::Reply> ssh_status(http::Request& request, const AppData& app) {
    if (auto ok = co_await auth::native_access(request, app); !ok) co_return http::failure(std::move(ok.error()));
    std::string id(request.param("id"));
    if (auto port = boxes::shared().ssh->port_of(id)) co_return running_reply(*port, id);
    co_return http::Response::json_text(200, R"({"status":"stopped"})");
}

}  // namespace vantelle_server::box_ssh
