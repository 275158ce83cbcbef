// Test support: child processes (the server binary, Node peers), a blocking
// loopback HTTP client, temporary homes, and the stand-in backend.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

namespace test_support {

// A fresh directory under /tmp, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process with its standard output on a pipe and its standard input on
// a pipe we hold open (Node peers started with --stdin-lifeline exit when it
// closes, so a crashed test leaves nothing behind). Ended with SIGTERM, then
// SIGKILL, when the object goes.
class Process {
public:
    // `env` entries are set (or, with an empty optional, removed) on top of ours.
    Process(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
            std::string stderr_path = "/dev/null");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits for a line "PORT <n>" on standard output.
    unsigned wait_for_port(std::chrono::milliseconds limit = std::chrono::seconds(30));
    pid_t pid() const { return pid_; }
    bool running();
    // Exit status once it ended within `limit`, else none.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void stop();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    std::string pending_;
};

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One blocking HTTP/1.1 exchange with 127.0.0.1:port ("Connection: close").
// Status 0 when the connection failed.
HttpReply http(unsigned port, const std::string& method, const std::string& target, const std::string& body = "",
               const std::vector<std::pair<std::string, std::string>>& headers = {},
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// The directory testing/ of the source tree.
std::string testing_dir();

// The stand-in backend of testing/backend, on a free port.
class BackendStandIn {
public:
    BackendStandIn();
    unsigned port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    nlohmann::json requests() const;  // every request received, oldest first
    nlohmann::json logins() const;    // completed logins with the recovered address
    void add_fault(const nlohmann::json& fault) const;
    void reset() const;

private:
    Process process_;
    unsigned port_ = 0;
};

// A local EVM node (ganache, testing/evm) with its accounts unlocked.
class EvmNode {
public:
    explicit EvmNode(std::uint64_t chain_id = 1337);
    unsigned port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // One JSON-RPC call; throws on a transport or JSON-RPC error.
    nlohmann::json call(const std::string& method, const nlohmann::json& params) const;
    // Puts the test ERC-20 (testing/erc20) with these decimals at `address`.
    void place_token(const std::string& address, unsigned decimals) const;
    // Mints base units (decimal text) of the token at `token` to `to`.
    void mint(const std::string& token, const std::string& to, const std::string& amount) const;
    // Sets the native balance in wei (hex quantity, "0x...").
    void set_balance(const std::string& address, const std::string& wei_hex) const;

private:
    Process process_;
    unsigned port_ = 0;
};

// Runs an awaitable to completion on a private io_context.
template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future);
    ctx.run();
    return fut.get();
}

// Runs one command through /bin/sh; true when it exits 0.
bool run_shell(const std::string& command);

}  // namespace test_support
