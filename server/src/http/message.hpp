// The request and response types every route handler works on. Transport
// (sockets, the HTTP parser) stays in listener.cpp; handlers only see these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vantelle_server::http {

class WsConnection;

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Connect, Trace, Other };

Method method_from_text(std::string_view text);

struct Header {
    std::string name;
    std::string value;
};

// What became of the body while the transport read it.
enum class BodyState : std::uint8_t {
    Complete,          // `body` holds all of it
    DeclaredTooLarge,  // Content-Length above the limit; not read
    Overflow,          // grew past the limit while being read
    ReadFailed,        // the connection failed while reading
};

// Largest body any handler accepts (after decoding a content encoding).
inline constexpr std::size_t BODY_LIMIT = 2'097'152;

struct Request {
    Method method = Method::Get;
    std::string target;                // path and query as received
    std::string path;                  // up to the first '?'
    std::optional<std::string> query;  // after the first '?', raw
    std::vector<Header> headers;
    std::string body;
    BodyState body_state = BodyState::Complete;
    std::uint64_t declared_length = 0;
    std::string body_error;
    std::uint16_t local_port = 0;                             // port of the listener that accepted the request
    std::vector<std::pair<std::string, std::string>> params;  // filled by the router

    // The first header of that name (names compare without regard to case).
    const std::string* header(std::string_view name) const;
    std::string_view param(std::string_view name) const;

    static Request make(Method method, std::string target);
};

// Runs on the connection once the 101 reply has been written.
using UpgradeTask = std::function<boost::asio::awaitable<void>(std::shared_ptr<WsConnection>)>;

struct Response {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;
    UpgradeTask upgrade;  // set only on a 101 reply

    static Response empty(unsigned status);
    static Response text(unsigned status, std::string body);
    // `body` must already be JSON text.
    static Response json_text(unsigned status, std::string body);
    // Ad-hoc objects: nlohmann::json keeps keys in ascending order.
    static Response json(unsigned status, const nlohmann::json& value);
    // {"error": text}
    static Response error(unsigned status, std::string_view text);

    const std::string* header(std::string_view name) const;
    // Replaces every header of that name.
    void set_header(std::string_view name, std::string value);
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace vantelle_server::http
