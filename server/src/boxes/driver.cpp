#include "boxes/driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "boxes/agent_reply.hpp"
#include "boxes/spawn.hpp"


namespace vantelle_server::box_agent {

using nlohmann::json;

namespace {

struct Fds {
    int fd[2] = {-1, -1};
    ~Fds() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    int take(int i) { return std::exchange(fd[i], -1); }
};

}  // namespace

std::expected<StartedChild, std::string> start_child(const std::string& program, const std::vector<std::string>& args,
                                                     std::string_view path_value,
                                                     const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                     ChildIo in, ChildIo out, ChildIo err) {
    auto exe = boxes::find_program(program, path_value);
    if (exe.empty()) return std::unexpected(os_error_text(ENOENT));
    boxes::ExecVectors vectors(program, args, path_value, extra_env);

    Fds in_pair, out_pipe, err_pipe;
    if (in == ChildIo::Pipe && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair.fd) != 0)
        return std::unexpected(os_error_text(errno));
    if (out == ChildIo::Pipe && ::pipe2(out_pipe.fd, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    if (err == ChildIo::Pipe && ::pipe2(err_pipe.fd, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto wire = [&](ChildIo io, int target, int child_end, int flags) {
        if (io == ChildIo::Pipe)
            posix_spawn_file_actions_adddup2(&actions, child_end, target);
        else if (io == ChildIo::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    };
    wire(in, 0, in_pair.fd[1], O_RDONLY);
    wire(out, 1, out_pipe.fd[1], O_WRONLY);
    wire(err, 2, err_pipe.fd[1], O_WRONLY);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error_text(rc));

    StartedChild child;
    child.handle.pid = pid;
    // Reaps this child alone, so it never lingers as a zombie and no one else's child is taken.
    std::thread([pid, exited = child.handle.exited] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        exited->store(true);
    }).detach();
    if (in == ChildIo::Pipe) child.stdin_fd = in_pair.take(0);
    if (out == ChildIo::Pipe) child.stdout_fd = out_pipe.take(0);
    if (err == ChildIo::Pipe) child.stderr_fd = err_pipe.take(0);
    return child;
}

// One awaited reply: the reader fills `reply` and wakes the waiter.
struct ReplySlot {
    explicit ReplySlot(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    std::optional<json> reply;
};

struct Driver::Pending {
    std::map<std::string, std::shared_ptr<ReplySlot>> slots;
};

namespace {

// Hands every reply line to its waiter; ends at end of file or a read error.
asio::awaitable<void> read_replies(std::shared_ptr<asio::posix::stream_descriptor> out,
                                   std::shared_ptr<Driver::Pending> pending) {
    std::string buffer;
    std::vector<char> chunk(8192);
    while (true) {
        auto [ec, n] = co_await out->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) co_return;
        buffer.append(chunk.data(), n);
        std::size_t start = 0;
        for (auto nl = buffer.find('\n', start); nl != std::string::npos; nl = buffer.find('\n', start)) {
            std::string_view line(buffer.data() + start, nl - start);
            start = nl + 1;
            auto doc = json::parse(line, nullptr, false);  // surrounding white space is allowed by the parser
            if (doc.is_discarded() || !doc.is_object()) continue;
            auto id = doc.find("id");
            if (id == doc.end() || !id->is_string()) continue;
            auto it = pending->slots.find(id->get<std::string>());
            if (it == pending->slots.end()) continue;
            auto slot = it->second;
            pending->slots.erase(it);
            slot->reply = std::move(doc);
            slot->wake.cancel();
        }
        buffer.erase(0, start);
    }
}

// A talkative driver must never fill its stderr pipe and stall: read and drop.
asio::awaitable<void> drain(std::shared_ptr<asio::posix::stream_descriptor> err) {
    std::vector<char> chunk(8192);
    while (true) {
        auto [ec, n] = co_await err->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) co_return;
    }
}

}  // namespace

Driver::Driver(asio::any_io_executor ex, DriverOptions options)
    : ex_(ex), options_(std::move(options)), stdin_(ex), pending_(std::make_shared<Pending>()) {}

Driver::~Driver() {
    // Closing its input is the driver's signal to end; it is not killed.
    boost::system::error_code ec;
    stdin_.close(ec);
}

std::expected<std::shared_ptr<Driver>, std::string> Driver::spawn(asio::any_io_executor ex, DriverOptions options) {
    auto started = start_child(options.program, {"mcp"}, options.path_value,
                               {{"CUA_DRIVER_RS_TELEMETRY_ENABLED", "false"},
                                {"CUA_DRIVER_RS_UPDATE_CHECK", "false"},
                                {"CUA_DRIVER_RS_ENABLE_WAYLAND", "1"}},
                               ChildIo::Pipe, ChildIo::Pipe, ChildIo::Pipe);
    if (!started) return std::unexpected("spawn cua-driver: " + started.error());
    std::shared_ptr<Driver> d(new Driver(ex, std::move(options)));
    d->child_ = started->handle;
    d->stdin_.assign(asio::local::stream_protocol(), started->stdin_fd);
    auto out = std::make_shared<asio::posix::stream_descriptor>(ex, started->stdout_fd);
    auto err = std::make_shared<asio::posix::stream_descriptor>(ex, started->stderr_fd);
    asio::co_spawn(ex, read_replies(out, d->pending_), asio::detached);
    asio::co_spawn(ex, drain(err), asio::detached);
    return d;
}

std::string Driver::new_id() {
    static std::atomic<std::uint64_t> COUNTER{1};
    return "vtl-" + std::to_string(COUNTER.fetch_add(1));
}

std::size_t Driver::pending_count() const { return pending_->slots.size(); }

asio::awaitable<bool> Driver::write_line(const std::string& line, std::string* error) {
    auto guard = co_await stdin_lock_.write();
    auto [ec, n] = co_await asio::async_write(stdin_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
        if (error) *error = "write to cua-driver: " + ec.message();
        co_return false;
    }
    co_return true;
}

asio::awaitable<Driver::Result> Driver::rpc(std::string method, json params) {
    auto self = shared_from_this();
    auto id = new_id();
    json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
    auto slot = std::make_shared<ReplySlot>(ex_);
    pending_->slots[id] = slot;  // before writing, so a fast reply is never missed
    std::string error;
    if (!co_await write_line(request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", &error)) {
        pending_->slots.erase(id);
        co_return std::unexpected(error);
    }
    slot->wake.expires_after(options_.reply_timeout);
    if (!slot->reply) co_await slot->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!slot->reply) {
        // A late reply finds no entry and is dropped.
        bool still_pending = pending_->slots.erase(id) > 0;
        co_return std::unexpected(
            std::string(still_pending ? "cua-driver request timed out" : "cua-driver dropped the request"));
    }
    const json& reply = *slot->reply;
    if (auto e = reply.find("error"); e != reply.end()) {
        if (e->is_object())
            if (auto m = e->find("message"); m != e->end() && m->is_string())
                co_return std::unexpected(m->get<std::string>());
        co_return std::unexpected(std::string("cua-driver error"));
    }
    if (auto r = reply.find("result"); r != reply.end()) co_return *r;
    co_return json::object();
}

asio::awaitable<Driver::Result> Driver::call_tool(std::string name, json arguments) {
    auto self = shared_from_this();
    json hello = {{"protocolVersion", "2025-06-18"},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "vantelle-native-box"}, {"version", "1"}}}};
    auto init = co_await rpc("initialize", std::move(hello));
    if (!init) co_return std::unexpected(init.error());
    json note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}};
    (void)co_await write_line(note.dump() + "\n", nullptr);
    json call = {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
    co_return co_await rpc("tools/call", std::move(call));
}

std::optional<json> driver_verdict(const json& result) {
    if (!result.is_object()) return std::nullopt;
    auto sc = result.find("structuredContent");
    if (sc == result.end() || !sc->is_object()) return std::nullopt;
    json verdict = json::object();
    for (const char* key : {"effect", "escalation", "verified", "path"})
        if (auto it = sc->find(key); it != sc->end()) verdict[key] = *it;
    if (verdict.empty()) return std::nullopt;
    return verdict;
}

std::string driver_key_name(std::string_view key) {
    if (key == "esc") return "escape";
    if (key == "del") return "delete";
    if (key == "enter") return "return";
    if (key == "page_up") return "pageup";
    if (key == "page_down") return "pagedown";
    return std::string(key);
}

}  // namespace vantelle_server::box_agent
