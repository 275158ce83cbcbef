/*
 * Manages the local server process through a pid file in the runtime directory and the loopback
 * REST port. is_server_running trusts the pid file only when the process exists and its executable
 * is named vantelle-server, and deletes a stale file otherwise. start_server_background spawns the
 * program in its own session, waits for the REST port to accept connections, and only then writes
 * the pid file. stop_server asks the server over HTTP to shut down, sends SIGKILL after 30 seconds
 * and removes the file. HTTP calls run on a private io_context, so every function here blocks its
 * caller.
 */
#include "app/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/endpoints.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/net/http.hpp"

// The current environment, passed unchanged to the spawned server.
extern char** environ;

namespace vantelle::server {

namespace qh = quorral_utils::http;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::KrelError;

namespace {

bool process_exists(std::uint32_t pid) {
    // Signal 0 only tests for the process. A process this user may not signal also counts as
    // absent, since kill then fails.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    // A server this process started and that has ended is reaped here, so it does not linger as a zombie.
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

Result<qh::Response> blocking_request(qh::Request req) {
    // A fresh io_context per call makes the async client synchronous: run returns once the request
    // coroutine completes, and the future holds its result.
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, qh::request(std::move(req)), boost::asio::use_future);
    ctx.run();
    return fut.get();
}

std::string server_program() {
    auto runtime = get_runtime_path();
    if (runtime) {
        std::string candidate = *runtime + "/bin/vantelle-server";
        struct stat st {};
        // lstat accepts the path if anything exists there, a symlink included, without following
        // it. Otherwise the bare name is looked up through PATH at spawn time.
        if (::lstat(candidate.c_str(), &st) == 0) return candidate;
    }
    return "vantelle-server";
}

}  // namespace

Result<std::string> get_runtime_path() {
    auto home = quorral_utils::fs::get_home_path();
    if (!home) return fail(std::move(home.error()));
    return *home + "/.vantelle";
}

Result<std::string> pid_file_path() {
    auto runtime = get_runtime_path();
    if (!runtime) return fail(std::move(runtime.error()));
    return *runtime + "/server.pid";
}

void remove_pid_file() {
    if (auto path = pid_file_path()) ::unlink(path->c_str());
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // For example, " 42\n" and "+42" give 42 and "0" gives 0, while "-1", "4x" and "4294967296"
    // (out of range for 32 bits) give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool pid_runs_server(std::uint32_t pid) {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // One byte is kept back, and the length n is used because readlink does not terminate the
    // text. A failure, such as for a missing process or one this user cannot inspect, gives false.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string_view target(buf, static_cast<std::size_t>(n));
    auto slash = target.rfind('/');
    std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    // A binary replaced while it runs shows as "name (deleted)".
    return name == "vantelle-server" || name == "vantelle-server (deleted)";
}

std::optional<std::uint32_t> is_server_running() {
    auto path = pid_file_path();
    if (!path) return std::nullopt;
    auto text = quorral_utils::fs::read_file_to_string(*path);
    if (!text) return std::nullopt;
    auto pid = parse_pid(*text);
    if (!pid) return std::nullopt;
    // A recycled pid that now belongs to another program is never taken for the server.
    if (!process_exists(*pid) || !pid_runs_server(*pid)) {
        remove_pid_file();
        return std::nullopt;
    }
    return pid;
}

bool rest_port_answers() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoints::rest_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

void ensure_server_running() {
    // Either sign of a running server skips the start, so a server whose port answers without a
    // pid file is not started a second time.
    if (is_server_running()) return;
    if (rest_port_answers()) return;
    auto r = start_server_background();
    // A failure to start is only reported, and the caller continues either way.
    if (!r) std::cerr << "Warning: could not start server: " << r.error().display() << "\n";
}

Result<std::uint32_t> start_server_background() {
    if (auto pid = is_server_running()) return fail(err("Server already running (pid " + std::to_string(*pid) + ")"));
    std::string program = server_program();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // stdout and stderr go to /dev/null; stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own session: the server outlives the client's terminal and process group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {program.data(), nullptr};
    pid_t child = -1;
    // A name without a slash is searched through PATH, and a path is used as given. rc holds an
    // errno value rather than -1.
    int rc = program.find('/') == std::string::npos
                 ? ::posix_spawnp(&child, program.c_str(), &actions, &attr, argv, environ)
                 : ::posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(quorral_utils::error::extend_err(quorral_utils::fs::io_error(rc), "starting vantelle-server"));

    auto start = std::chrono::steady_clock::now();
    // Polls every 200 ms for at most 10 seconds. On timeout an error is returned and no pid file
    // is written.
    while (true) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
            return fail(err("server did not start within 10 seconds"));
        if (rest_port_answers()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto path = pid_file_path();
    if (!path) return fail(std::move(path.error()));
    // The pid file is written only after the port answers, so it names a server that has come up.
    auto w = quorral_utils::fs::write_string_to_file(*path, std::to_string(child), quorral_utils::fs::FileMode::Secret);
    if (!w) return fail(quorral_utils::error::extend_err(std::move(w.error()), "writing server PID file"));
    ::chmod(path->c_str(), 0600);
    return static_cast<std::uint32_t>(child);
}

Status stop_server() {
    auto pid = is_server_running();
    if (!pid) return fail(err("Server not running"));
    qh::Request req;
    req.method = qh::Method::Post;
    req.url = endpoints::api_base() + "/api/shutdown";
    // The shutdown reply is ignored; the loop below watches the process itself.
    req.timeout = std::chrono::seconds(3);
    (void)blocking_request(std::move(req));

    // Polls every 100 ms. Past 30 seconds it sends SIGKILL, but only if the pid still runs the
    // server, then after 200 ms calls process_exists again to reap it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_exists(*pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (pid_runs_server(*pid)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            process_exists(*pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The pid file is removed once the wait ends, however it ended.
    remove_pid_file();
    return {};
}

Result<std::uint32_t> unlock_server_wallet(std::string_view passphrase) {
    qh::Request req;
    req.method = qh::Method::Post;
    req.url = endpoints::api_base() + "/api/wallet/unlock";
    req.timeout = std::chrono::seconds(10);
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = nlohmann::json{{"passphrase", passphrase}}.dump();
    auto reply = blocking_request(std::move(req));
    if (!reply) return fail(std::move(reply.error()));
    // On 2xx, the count comes from wallets_unlocked when it is an unsigned number, and a missing
    // or differently typed field gives 0. A body read error or a non-JSON body is an error.
    if (reply->status >= 200 && reply->status <= 299) {
        if (reply->body_error) return fail(*reply->body_error);
        auto v = nlohmann::json::parse(reply->body, nullptr, false);
        if (v.is_discarded()) return fail(KrelError::from_message("error decoding response body"));
        if (v.is_object() && v.contains("wallets_unlocked") && v["wallets_unlocked"].is_number_unsigned())
            return static_cast<std::uint32_t>(v["wallets_unlocked"].get<std::uint64_t>());
        return 0u;
    }
    // Outside 2xx, the server's message is returned when the body is a JSON object with a string
    // error field, otherwise a generic message.
    auto v = nlohmann::json::parse(reply->body_error ? std::string() : reply->body, nullptr, false);
    if (!v.is_discarded() && v.is_object() && v.contains("error") && v["error"].is_string())
        return fail(err(v["error"].get<std::string>()));
    return fail(err("unknown error"));
}

}  // namespace vantelle::server
