// Loopback TCP pieces for the tunnel tests: an echo service standing in for
// the user's local server, and a blocking client that sends, half-closes and
// reads everything back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tunnel_test {

// Echoes every byte back; closes its side once the peer half-closed and all
// was written back.
class EchoService {
public:
    EchoService();
    ~EchoService();
    unsigned port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int listen_fd_ = -1;
    unsigned port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
};

// Reads and drops everything; closes once the peer half-closed.
class DiscardService {
public:
    DiscardService();
    ~DiscardService();
    unsigned port() const { return port_; }

private:
    int listen_fd_ = -1;
    unsigned port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Sends `total` bytes to 127.0.0.1:port, half-closes and waits for the peer
// to close. True when all went through.
bool send_bulk(unsigned port, std::size_t total);

// Connects to 127.0.0.1:port, sends `data` (while reading), half-closes, and
// returns everything received until the peer closed. `ok` false on a
// connection failure or time-out.
std::string exchange(unsigned port, const std::string& data, bool* ok,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// Random bytes, reproducible from the seed.
std::string random_bytes(std::size_t n, unsigned seed);

// Polls `pred` every 10 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tunnel_test
