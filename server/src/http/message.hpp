// The request and response types every route handler works on, and the one
// error path from a handler to its reply. Transport (sockets, the HTTP parser)
// stays in listener.cpp; handlers only see these. Kept free of Asio and of
// nlohmann's full header so a handler compiles quickly.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::error {
struct KrelError;
}

namespace vantelle_server::http {

// The task a 101 reply hands the socket to (defined in ws_connection.hpp).
struct Upgrade;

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

// A body produced while it is sent (defined in body_stream.hpp).
class BodyStream;

struct Response {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;
    std::shared_ptr<Upgrade> upgrade;  // set only on a 101 reply
    // When set, the body comes from here instead of `body` (sent chunked).
    std::shared_ptr<BodyStream> stream;

    static Response empty(unsigned status);
    static Response text(unsigned status, std::string body);
    // `body` must already be JSON text.
    static Response json_text(unsigned status, std::string body);
    // Ad-hoc objects: nlohmann::json keeps keys in ascending order.
    static Response json(unsigned status, const nlohmann::json& value);

    const std::string* header(std::string_view name) const;
    // Replaces every header of that name.
    void set_header(std::string_view name, std::string value);
};

// Why a request is not served: its status and text, and the form of body the
// clients of that route parse. `to_response` is the one place it becomes a reply.
struct Error {
    enum class Form : std::uint8_t {
        Json,  // {"error": message}
        Text,  // the message as plain text
        Auth,  // {"error":{"code":"unauthorized","message":...,"type":"auth_error"}}
    };
    unsigned status = 500;
    std::string message;
    Form form = Form::Json;
};

// What a handler and its steps return: the value, or the error to reply with.
template <class T>
using Outcome = std::expected<T, Error>;
using Reply = Outcome<Response>;

inline std::unexpected<Error> failure(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> failure(unsigned status, std::string message, Error::Form form = Error::Form::Json) {
    return failure(Error{status, std::move(message), form});
}
// {"error": what + the error's display text}.
std::unexpected<Error> failure(unsigned status, std::string_view what, const quorral_utils::error::KrelError& e);

Response to_response(const Error& e);
inline Response to_response(Reply r) { return r ? std::move(*r) : to_response(r.error()); }

using quorral_utils::text::iequals;

}  // namespace vantelle_server::http
