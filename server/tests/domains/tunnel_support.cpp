#include "tunnel_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tunnel_test {

using Clock = std::chrono::steady_clock;

// The zeroed sin_port asks the kernel for a free port, which getsockname then reads back into
// port_.
EchoService::EchoService() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // EINTR retries the accept. Any other failure, such as the shutdown in the destructor, ends
    // the thread. workers_ is only touched here until the destructor has joined this thread.
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ++accepted_;
            // Each chunk read is written back in full, looping over partial writes. A failed write
            // closes the socket and quits. At end of input the worker half-closes so the client
            // sees EOF after the last echoed byte.
            workers_.emplace_back([fd] {
                std::vector<char> buf(256 * 1024);
                while (true) {
                    ssize_t n = ::read(fd, buf.data(), buf.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    ssize_t off = 0;
                    while (off < n) {
                        ssize_t w = ::write(fd, buf.data() + off, std::size_t(n - off));
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) {
                            ::close(fd);
                            return;
                        }
                        off += w;
                    }
                }
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            });
        }
    });
}

// The acceptor is joined before the workers because it is the only thread that appends to
// workers_.
EchoService::~EchoService() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
}

namespace {
// Same ephemeral-port setup as EchoService. It returns the listening fd and writes the chosen port
// through the reference.
int listen_loopback(unsigned& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

// Workers read in 1 MiB chunks and drop the data until EOF or error. They never write back.
DiscardService::DiscardService() {
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] {
        while (true) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            workers_.emplace_back([fd] {
                std::vector<char> buf(1 << 20);
                while (true) {
                    ssize_t n = ::read(fd, buf.data(), buf.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                }
                ::close(fd);
            });
        }
    });
}

// There is no stopping flag here, so the acceptor ends only when accept fails after the shutdown.
DiscardService::~DiscardService() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
}

// The connect is blocking, and 'x' bytes are sent in chunks of up to 1 MiB. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE. The result is true only when every byte was
// accepted.
bool send_bulk(unsigned port, std::size_t total) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    std::vector<char> buf(1 << 20, 'x');
    std::size_t sent = 0;
    while (sent < total) {
        ssize_t w = ::send(fd, buf.data(), std::min(buf.size(), total - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        sent += std::size_t(w);
    }
    ::shutdown(fd, SHUT_WR);
    // Draining until EOF waits for the peer to finish and close before the socket is released.
    char c;
    while (::read(fd, &c, 1) > 0) {}
    ::close(fd);
    return sent == total;
}

// Reads and writes share one non-blocking poll loop with 50 ms ticks, so a peer echoing large data
// cannot fill both buffers and stall. *ok becomes true only on EOF after all data has been sent.
// On timeout or error it stays false and the partial reply is returned.
std::string exchange(unsigned port, const std::string& data, bool* ok, std::chrono::milliseconds limit) {
    *ok = false;
    std::string got;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    auto deadline = Clock::now() + limit;
    std::size_t sent = 0;
    bool write_closed = false;
    std::vector<char> buf(256 * 1024);
    while (Clock::now() < deadline) {
        // POLLOUT is dropped after the half-close, otherwise poll would wake every tick for a
        // socket that has nothing left to send.
        pollfd p{fd, short(POLLIN | (write_closed ? 0 : POLLOUT)), 0};
        int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            // EOF before the write side is closed means the peer quit early, so ok stays false.
            if (n == 0) {
                *ok = write_closed;
                break;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) got.append(buf.data(), std::size_t(n));
        }
        if (!write_closed && (p.revents & POLLOUT)) {
            if (sent < data.size()) {
                ssize_t w =
                    ::send(fd, data.data() + sent, std::min<std::size_t>(data.size() - sent, 1 << 20), MSG_NOSIGNAL);
                if (w < 0 && errno != EAGAIN && errno != EINTR) break;
                if (w > 0) sent += std::size_t(w);
            }
            // With empty data, this half-closes on the first writable tick.
            if (sent == data.size()) {
                ::shutdown(fd, SHUT_WR);
                write_closed = true;
            }
        }
    }
    ::close(fd);
    return got;
}

// The output is fixed for a given seed, so a test can rebuild the expected payload. Each byte is
// the low 8 bits of one mt19937 draw.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = char(gen() & 0xff);
    return out;
}

// The condition is polled every 10 ms and checked once more after the deadline, so a condition
// that turns true at the last moment still counts.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace tunnel_test
