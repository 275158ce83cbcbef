// Client of the desktop-control driver `cua-driver`: an MCP server speaking
// JSON-RPC 2.0, one compact JSON object per line, over the child's standard
// input and output. One `Driver` per agent connection; every coroutine using it
// runs on that connection's strand.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <nlohmann/json.hpp>

#include "async/rwlock.hpp"

namespace vantelle_server::box_agent {

namespace asio = boost::asio;

// A started child process. A thread of its own reaps it, so `exited` turns
// true once it has ended and its process id may no longer be signalled.
struct ChildHandle {
    pid_t pid = -1;
    std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
};

// Where the standard streams of a started child go.
enum class ChildIo : std::uint8_t { Pipe, Null, Inherit };

struct StartedChild {
    ChildHandle handle;
    int stdin_fd = -1;  // the parent's ends (stdin: a stream socket), -1 when not piped
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts `program` (looked up on path_value) with args and the server's
// environment, PATH set to path_value and `extra_env` set on top. Never killed
// when the handle is dropped. The error is the system's text.
std::expected<StartedChild, std::string> start_child(const std::string& program, const std::vector<std::string>& args,
                                                     std::string_view path_value,
                                                     const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                     ChildIo in, ChildIo out, ChildIo err);

struct DriverOptions {
    std::string program = "cua-driver";
    std::string path_value;  // the search path of the driver and its PATH
    std::chrono::milliseconds reply_timeout{90'000};
};

class Driver : public std::enable_shared_from_this<Driver> {
public:
    using Result = std::expected<nlohmann::json, std::string>;

    // Starts the child and its reader tasks on `ex` (a strand); never waits on the child.
    static std::expected<std::shared_ptr<Driver>, std::string> spawn(asio::any_io_executor ex, DriverOptions options);
    ~Driver();

    // "vtl-" and the next value of one process-wide counter (first 1).
    static std::string new_id();

    asio::awaitable<Result> rpc(std::string method, nlohmann::json params);
    // The MCP sequence on every call: initialize, the initialized notification, tools/call.
    asio::awaitable<Result> call_tool(std::string name, nlohmann::json arguments);

    // Replies still awaited (for tests: a timed-out request leaves none behind).
    std::size_t pending_count() const;
    const ChildHandle& child() const { return child_; }

    // Screen recording state of this connection.
    rwlock::Locked<std::optional<std::string>> recording_dir;
    rwlock::Locked<std::optional<ChildHandle>> recording_child;

    struct Pending;

private:
    Driver(asio::any_io_executor ex, DriverOptions options);
    asio::awaitable<bool> write_line(const std::string& line, std::string* error);

    asio::any_io_executor ex_;
    DriverOptions options_;
    ChildHandle child_;
    // A socket rather than a pipe: its writes never raise SIGPIPE when the driver is gone.
    asio::local::stream_protocol::socket stdin_;
    rwlock::AsyncRwLock stdin_lock_;
    std::shared_ptr<Pending> pending_;
};

// The "effect", "escalation", "verified" and "path" members of a tool result's
// structured content; none when it has none of them.
std::optional<nlohmann::json> driver_verdict(const nlohmann::json& result);

// The driver's names for a few keys ("esc" -> "escape"); others unchanged.
std::string driver_key_name(std::string_view key);

}  // namespace vantelle_server::box_agent
