// Both listeners serve the local machine only. A browser page on any site can
// still send requests to 127.0.0.1, directly or through a DNS name rebound to
// it; such requests carry a foreign Origin or Host. They are refused before
// routing, so no token check, snapshot or shutdown is reachable from a web page.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace vantelle_server::http {

// "localhost", any 127.0.0.0/8 address or ::1 (brackets allowed around IPv6).
bool is_loopback_host(std::string_view host);

// The Host value names a loopback host together with exactly `port`.
bool host_header_allowed(std::string_view value, std::uint16_t port);

// An Origin value of the form scheme://loopback-host[:port]; "null" and every
// other origin are refused.
bool origin_allowed(std::string_view value);

// Success, or the 403 for a request that fails either check.
Outcome<void> refuse_non_local(const Request& request);

}  // namespace vantelle_server::http
