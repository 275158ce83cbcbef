// Which local account owns the other end of a loopback TCP connection. The
// kernel knows: sock_diag netlink answers for one socket at a time, and
// /proc/net/tcp{,6} lists every socket with its owner when netlink is not there.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace vantelle_server::http {

// The owner of the socket whose own address is `peer` and whose remote address
// is `local` (the accepted connection's two ends, from our side); none when the
// kernel does not say.
std::optional<uid_t> peer_socket_owner(const sockaddr_storage& peer, const sockaddr_storage& local);

}  // namespace vantelle_server::http
