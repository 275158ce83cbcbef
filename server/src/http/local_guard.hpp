// Both listeners serve the local machine only. A browser page on any site can
// still send requests to 127.0.0.1, directly or through a DNS name rebound to
// it. A rebound name shows in Host, a script's request in Origin; a plain
// <img> or <script> GET carries no Origin, but browsers mark it with
// "Sec-Fetch-Site: cross-site". All three are refused before routing, so no
// token check, snapshot, shutdown or activity-clock touch comes from a web page.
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

// A Sec-Fetch-Site value other than "cross-site" and "same-site" (a page of
// another site, or of another port of this host).
bool fetch_site_allowed(std::string_view value);

// Success, or the 403 for a request that fails any of the checks.
Outcome<void> refuse_non_local(const Request& request);

}  // namespace vantelle_server::http
