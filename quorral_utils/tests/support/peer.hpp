// Test support: local peer processes (Node scripts), temporary directories
// and a synchronous runner for coroutines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace test_support {

// A child process that prints "PORT <n>" on its standard output once it listens
// on 127.0.0.1. Ended (SIGTERM, then SIGKILL) when the object goes.
class PeerProcess {
public:
    // argv[0] is looked up on PATH.
    explicit PeerProcess(std::vector<std::string> argv, std::chrono::seconds startup = std::chrono::seconds(60));
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    unsigned port() const { return port_; }
    std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const;

private:
    void stop();
    pid_t pid_ = -1;
    int out_fd_ = -1;
    unsigned port_ = 0;
};

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs one command through /bin/sh; true when it exits 0.
bool run_shell(const std::string& command);

// Runs an awaitable to completion on a private io_context.
template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future);
    ctx.run();
    return fut.get();
}

// The directory of the Node test peers.
std::string testing_dir();

}  // namespace test_support
