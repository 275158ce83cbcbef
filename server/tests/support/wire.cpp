/*
 * Implements byte-level loopback clients for the server tests on top of plain POSIX sockets. A
 * Socket owns one connected descriptor plus a `pending_` buffer: `read_some` pulls raw chunks,
 * while `read_reply`, `closed_within` and `WsClient::next_frame` append them to `pending_` and
 * consume only what they parse from its front. Leftover bytes therefore survive from one reader to
 * the next; for example, frames that arrive right after a 101 reply stay buffered for
 * `next_frame`. `request` and `WsClient` build the request text by hand so tests control every
 * header. The port helpers probe readiness with plain connect attempts.
 */
#include "wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace wire {
namespace {
using Clock = std::chrono::steady_clock;

// Returns a connected descriptor or -1. SOCK_CLOEXEC keeps the descriptor out of child processes
// started by the tests.
int connect_to(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

// A linear scan where the first match wins if a header repeats. Stored names are lower case, so
// callers must pass a lower-case name.
std::optional<std::string> Reply::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

Socket::Socket(unsigned port) : fd_(connect_to(port)) {}
Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}
// The source is left holding -1, so its destructor does not close the descriptor that moved here.
Socket::Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pending_(std::move(o.pending_)) {}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes writing to a closed
// peer fail with an error instead of raising SIGPIPE. On false, part of the bytes may already be
// sent.
bool Socket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// One poll and at most one recv of up to 64 KiB. A timeout or poll failure gives none with `eof`
// false; recv returning 0 or an error gives none with `eof` true.
std::optional<std::string> Socket::read_some(std::chrono::milliseconds limit, bool* eof) {
    if (eof) *eof = false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        if (eof) *eof = true;
        return std::nullopt;
    }
    return std::string(buf, std::size_t(n));
}

// Bytes that arrive before the close are kept in `pending_` rather than dropped. The 1 ms floor
// makes the last pass still wait briefly instead of polling with zero.
bool Socket::closed_within(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        bool eof = false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto got = read_some(std::max(left, 1ms), &eof);
        if (eof) return true;
        if (got) pending_ += *got;
    }
    return false;
}

Reply Socket::read_reply(std::chrono::milliseconds limit) {
    Reply r;
    auto deadline = Clock::now() + limit;
    // Reads one chunk within the time left; false once the deadline has passed or on timeout or
    // EOF.
    auto more = [&]() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        bool eof = false;
        auto got = read_some(left, &eof);
        if (!got) return false;
        pending_ += *got;
        return true;
    };
    std::size_t end;
    // If the blank line ending the head never arrives, `r` is returned with status 0.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return r;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // The three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 404 Not Found" gives 404.
    r.status = unsigned(std::stoul(status_line.substr(9, 3)));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        // Text after the first colon, minus leading spaces only: "Content-Length: 12" is stored as
        // ("content-length", "12").
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(lower(line.substr(0, colon)), value);
        pos = e + 2;
    }
    // Returning before any body read leaves bytes that follow the upgrade in `pending_`.
    if (r.status == 101) return r;
    // The body may come back shorter than the declared length if time runs out, and bytes past it
    // stay buffered. Without a length, everything until close or the deadline becomes the body as
    // received, with no transfer coding decoded.
    if (auto len = r.header("content-length")) {
        std::size_t n = std::stoul(*len);
        while (pending_.size() < n)
            if (!more()) break;
        r.body = pending_.substr(0, n);
        pending_.erase(0, std::min(n, pending_.size()));
    } else {
        while (more()) {}
        r.body = std::move(pending_);
        pending_.clear();
    }
    return r;
}

Reply request(unsigned port, const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
              std::optional<std::string> host) {
    Socket s(port);
    // A failed connect yields a default Reply, status 0.
    if (!s.connected()) return {};
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    text += "Host: " + (host ? *host : "127.0.0.1:" + std::to_string(port)) + "\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    // Content-Length is added only when the caller gave neither Content-Length nor
    // Transfer-Encoding, and only for a non-empty body or a POST. An empty POST therefore sends
    // "Content-Length: 0", and callers can still send their own framing.
    bool has_length = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
        return lower(h.first) == "content-length" || lower(h.first) == "transfer-encoding";
    });
    if (!has_length && (!body.empty() || method == "POST"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n" + body;
    // The send result is ignored; any failure shows up as status 0 from `read_reply`.
    s.send(text);
    return s.read_reply(10s);
}

std::pair<std::string, std::string> bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

WsClient::WsClient(unsigned port, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& extra_headers)
    : socket_(port) {
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [k, v] : extra_headers) text += k + ": " + v + "\r\n";
    text += "\r\n";
    // On a failed connect or send, `reply` keeps status 0, so `upgraded()` is false.
    if (!socket_.connected() || !socket_.send(text)) return;
    reply = socket_.read_reply(5s);
}

bool WsClient::send_frame(vantelle_server::http::WsOpcode op, std::string_view payload, bool fin) {
    // Client frames go out masked, using one fixed masking key.
    return socket_.send(vantelle_server::http::encode_frame(op, payload, fin, std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

std::optional<vantelle_server::http::WsFrame> WsClient::next_frame(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        // Buffered bytes are parsed before any read, so frames that arrived along with the upgrade
        // reply are returned first.
        auto p = vantelle_server::http::parse_frame(socket_.pending(), false, 64 << 20);
        if (p.status == vantelle_server::http::WsParse::Done) {
            // Only the parsed frame is erased, so the next call starts at the following frame.
            socket_.pending().erase(0, p.consumed);
            return std::move(p.frame);
        }
        if (p.status == vantelle_server::http::WsParse::Error) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto got = socket_.read_some(left);
        if (!got) return std::nullopt;
        socket_.pending() += *got;
    }
}

// Binding port 0 lets the kernel choose a port. The socket is closed before returning, so the port
// is free again and could be taken by someone else before the test uses it.
unsigned free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool wait_listening(unsigned port, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // Retries every 10 ms until a connect succeeds or the deadline passes.
        int fd = connect_to(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool port_closed(unsigned port) {
    // A single attempt; any connect failure counts as closed.
    int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

}  // namespace wire
