/*
 * Finds the uid that owns the client side of an accepted TCP connection. `peer_socket_owner`
 * converts both socket addresses to `Endpoint`s. It first asks the kernel through a sock_diag
 * netlink query for that exact address and port pair, and falls back to scanning the /proc TCP
 * table for the same pair. Each step yields none rather than an error when it cannot answer.
 */
#include "http/peer_user.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vantelle_server::http {

namespace {

// Address bytes and port (host order) of an IPv4 or IPv6 socket address.
struct Endpoint {
    int family = 0;
    unsigned char addr[16] = {};
    unsigned port = 0;
};

// Only IPv4 and IPv6 are handled, and any other family gives none; an IPv4 address fills just the
// first 4 bytes of `addr`.
std::optional<Endpoint> endpoint_of(const sockaddr_storage& s) {
    Endpoint e;
    e.family = s.ss_family;
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        std::memcpy(e.addr, &a.sin_addr, 4);
        e.port = ntohs(a.sin_port);
        return e;
    }
    if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        std::memcpy(e.addr, &a.sin6_addr, 16);
        e.port = ntohs(a.sin6_port);
        return e;
    }
    return std::nullopt;
}

struct Fd {
    int fd;
    // Closes the descriptor on every return path of the lookups; a failed `socket` leaves -1,
    // which is skipped.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<uid_t> by_netlink(const Endpoint& src, const Endpoint& dst) {
    Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (nl.fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    // The query names the client's socket: its source is the peer's address and its destination is
    // our accepting side, so the record's uid belongs to the peer.
    message.request.sdiag_family = static_cast<__u8>(src.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are included, so a connection that is already closing is still found.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(src.port));
    message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(dst.port));
    std::memcpy(message.request.id.idiag_src, src.addr, src.family == AF_INET ? 4 : 16);
    std::memcpy(message.request.id.idiag_dst, dst.addr, dst.family == AF_INET ? 4 : 16);
    // No cookie is known, so the kernel matches on addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    // Only one datagram is read and parsed.
    ssize_t got = ::recv(nl.fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    int len = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        // The first message that is not a socket record ends the search with none.
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR, NLMSG_DONE
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only a record whose ports match both ends is taken; its addresses are not compared again
        // here.
        if (ntohs(d->id.idiag_sport) == src.port && ntohs(d->id.idiag_dport) == dst.port) return d->idiag_uid;
    }
    return std::nullopt;
}

// "0100007F:1F90": the address as the kernel's 32-bit words in hex, then the port.
std::string proc_text(const Endpoint& e) {
    char out[64];
    int at = 0;
    std::size_t words = e.family == AF_INET ? 1 : 4;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        std::memcpy(&word, e.addr + 4 * w, 4);
        // Each word is copied in host byte order and printed as eight hex digits, so IPv6 gives
        // four words, or 32 digits.
        at += std::snprintf(out + at, sizeof out - at, "%08X", word);
    }
    // Port 443, for example, is printed as ":01BB".
    std::snprintf(out + at, sizeof out - at, ":%04X", e.port);
    return out;
}

std::optional<uid_t> by_proc(const Endpoint& src, const Endpoint& dst) {
    std::ifstream table(src.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!table) return std::nullopt;
    std::string want_local = proc_text(src), want_remote = proc_text(dst);
    std::string line;
    // The first line names the columns and is skipped.
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        // The uid is the eighth whitespace-separated field, and lines that do not parse that far
        // are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        // Here too the row's local address is `src`, so the matching row is the client's own
        // socket.
        if (local == want_local && remote == want_remote) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> peer_socket_owner(const sockaddr_storage& peer, const sockaddr_storage& local) {
    auto src = endpoint_of(peer), dst = endpoint_of(local);
    // Mismatched address families give none without asking the kernel.
    if (!src || !dst || src->family != dst->family) return std::nullopt;
    if (auto uid = by_netlink(*src, *dst)) return uid;
    return by_proc(*src, *dst);
}

}  // namespace vantelle_server::http
