/*
 * Decides whether a request comes from this machine rather than from a web page.
 * `refuse_non_local` checks Host, then Origin, then Sec-Fetch-Site, and returns the 403 of the
 * first check that fails; the two header checks cut out a host name and pass it to
 * `is_loopback_host`.
 */
#include "http/local_guard.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

#include <boost/url/parse.hpp>

namespace vantelle_server::http {

bool is_loopback_host(std::string_view host) {
    // inet_pton reads up to a NUL: "127.0.0.1\0.evil.example" must not pass as loopback.
    if (host.find('\0') != std::string_view::npos) return false;
    if (iequals(host, "localhost")) return true;
    std::string text(host);
    // A bracketed IPv6 form such as "[::1]" is unwrapped to "::1" before parsing.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

bool host_header_allowed(std::string_view value, std::uint16_t port) {
    std::string_view host, port_text;
    // An IPv6 literal keeps its brackets in Host, so the port follows the ']' and not the last
    // colon inside the address.
    if (!value.empty() && value.front() == '[') {
        auto close = value.find(']');
        if (close == std::string_view::npos) return false;
        host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (rest.empty() || rest.front() != ':') return false;
        port_text = rest.substr(1);
    } else {
        auto colon = value.rfind(':');
        if (colon == std::string_view::npos) return false;  // no port: 80, never ours
        host = value.substr(0, colon);
        port_text = value.substr(colon + 1);
    }
    unsigned parsed = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed);
    // A port with trailing text ("8080x") fails, and a value above 65535 parses but can never
    // equal `port`.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) return false;
    return parsed == port && is_loopback_host(host);
}

bool origin_allowed(std::string_view value) {
    auto uri = boost::urls::parse_absolute_uri(value);
    if (!uri || !uri->has_authority() || uri->has_userinfo()) return false;
    if (!uri->encoded_path().empty() || uri->has_query()) return false;
    std::string host(uri->encoded_host_address());
    return is_loopback_host(host);
}

bool fetch_site_allowed(std::string_view value) {
    // Only the two cross-site values are refused; "same-origin", "none" and unknown values pass.
    return !iequals(value, "cross-site") && !iequals(value, "same-site");
}

Outcome<void> refuse_non_local(const Request& request) {
    // A missing Host fails, while a missing Origin or Sec-Fetch-Site header passes.
    const std::string* host = request.header("host");
    if (!host || !host_header_allowed(*host, request.local_port))
        return failure(403, "forbidden: the Host header does not name this loopback server");
    if (const std::string* origin = request.header("origin"); origin && !origin_allowed(*origin))
        return failure(403, "forbidden: cross-origin requests are not accepted");
    if (const std::string* site = request.header("sec-fetch-site"); site && !fetch_site_allowed(*site))
        return failure(403, "forbidden: cross-site requests are not accepted");
    return {};
}

}  // namespace vantelle_server::http
