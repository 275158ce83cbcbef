/*
 * Compiles route patterns into segment lists when routes are added, and walks those lists against
 * each request path. `add` parses the pattern once, so a bad pattern throws
 * `std::invalid_argument` at registration. `match` then tries the routes in order, clearing the
 * params for each attempt and moving them into the request only on success.
 */
#include "http/router.hpp"

#include <stdexcept>

namespace vantelle_server::http {

std::vector<Router::Segment> Router::parse(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("route pattern must start with '/'");
    std::vector<Segment> out;
    std::string_view rest = pattern.substr(1);
    // "/" yields one empty literal segment, and "/a/{id}" yields the literal "a" followed by the
    // parameter "id".
    while (true) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
            std::string_view inner = seg.substr(1, seg.size() - 2);
            auto colon = inner.find(':');
            if (colon != std::string_view::npos) {
                // "{path:.*}" is accepted only as the last segment; any other text after the
                // colon, or a segment after it, throws.
                if (inner.substr(colon + 1) != ".*" || slash != std::string_view::npos)
                    throw std::invalid_argument("only a final `{name:.*}` tail is supported");
                out.push_back({Segment::Tail, std::string(inner.substr(0, colon))});
            } else {
                out.push_back({Segment::Param, std::string(inner)});
            }
        } else {
            out.push_back({Segment::Literal, std::string(seg)});
        }
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

Router& Router::add(MethodMatch method, std::string_view pattern, Handler handler) {
    routes_.push_back(Route{method, parse(pattern), std::move(handler)});
    return *this;
}

bool Router::matches(const Route& route, std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& params) {
    params.clear();
    if (path.empty() || path.front() != '/') return false;
    std::string_view rest = path.substr(1);
    for (std::size_t i = 0; i < route.segments.size(); ++i) {
        const auto& seg = route.segments[i];
        if (seg.kind == Segment::Tail) {
            // The tail takes the rest of the path raw and may be empty: "/files/" against
            // "/files/{p:.*}" gives p = "".
            params.emplace_back(seg.text, std::string(rest));
            return true;
        }
        auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (seg.kind == Segment::Literal) {
            if (piece != seg.text) return false;
        } else {
            if (piece.empty()) return false;
            params.emplace_back(seg.text, std::string(piece));
        }
        // At the last segment the path must end too, so "/a/" does not match "/a".
        if (i + 1 == route.segments.size()) return slash == std::string_view::npos;
        if (slash == std::string_view::npos) return false;  // the path ended before the pattern
        rest = rest.substr(slash + 1);
    }
    return false;
}

const Handler* Router::match(Request& request) const {
    // Params come from the raw path without percent-decoding, and the query is never examined.
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& route : routes_) {
        if (route.method.only && *route.method.only != request.method) continue;
        if (matches(route, request.path, params)) {
            request.params = std::move(params);
            return &route.handler;
        }
    }
    return nullptr;
}

}  // namespace vantelle_server::http
