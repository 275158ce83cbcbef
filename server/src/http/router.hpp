// The route table: (method, pattern) pairs tried in registration order. The
// first route whose pattern and method both match handles the request; a
// route of the right path but another method is skipped, so there is no 405.
// Patterns: literal segments, `{name}` (exactly one non-empty segment) and a
// final `{name:.*}` (the rest of the path, slashes included).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::http {

// A reply, or the error that `to_response` turns into one.
using Handler = std::function<boost::asio::awaitable<Reply>(Request&, const AppData&)>;

// Either one method or every method.
struct MethodMatch {
    std::optional<Method> only;  // none: any method
    static MethodMatch any() { return {}; }
    MethodMatch() = default;
    MethodMatch(Method m) : only(m) {}
};

class Router {
public:
    Router& add(MethodMatch method, std::string_view pattern, Handler handler);

    // The handler of the first matching route with the request's params filled, or null.
    const Handler* match(Request& request) const;
    std::size_t size() const { return routes_.size(); }

private:
    struct Segment {
        enum Kind { Literal, Param, Tail } kind;
        std::string text;  // literal text or parameter name
    };
    struct Route {
        MethodMatch method;
        std::vector<Segment> segments;
        Handler handler;
    };
    static std::vector<Segment> parse(std::string_view pattern);
    static bool matches(const Route& route, std::string_view path,
                        std::vector<std::pair<std::string, std::string>>& params);

    std::vector<Route> routes_;
};

}  // namespace vantelle_server::http
