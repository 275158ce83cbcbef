/*
 * Builds and inspects the `Request` and `Response` values that handlers exchange, and turns an
 * `Error` into a reply body in one of three shapes. Header lookups scan the vectors in order and
 * compare names without case, so the first matching entry wins.
 */
#include "http/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "quorral_utils/core/error.hpp"

namespace vantelle_server::http {

Method method_from_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Method>, 9> names{{
        {"GET", Method::Get},
        {"HEAD", Method::Head},
        {"POST", Method::Post},
        {"PUT", Method::Put},
        {"DELETE", Method::Delete},
        {"PATCH", Method::Patch},
        {"OPTIONS", Method::Options},
        {"CONNECT", Method::Connect},
        {"TRACE", Method::Trace},
    }};
    // Names compare with case, so "get" maps to `Method::Other`.
    for (const auto& [name, m] : names)
        if (name == text) return m;
    return Method::Other;
}

const std::string* Request::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return &h.value;
    return nullptr;
}

std::string_view Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    // An absent parameter and one with an empty value both give an empty view.
    return {};
}

Request Request::make(Method method, std::string target) {
    Request r;
    r.method = method;
    r.target = std::move(target);
    // Splits at the first '?': "/a?b?c" gives path "/a" and query "b?c", and "/a?" gives an empty
    // but present query.
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    return r;
}

Response Response::empty(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

namespace {
Response with_body(unsigned status, std::string body, const char* content_type) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.push_back({"content-type", content_type});
    return r;
}
}  // namespace

Response Response::text(unsigned status, std::string body) {
    return with_body(status, std::move(body), "text/plain; charset=utf-8");
}

Response Response::json_text(unsigned status, std::string body) {
    return with_body(status, std::move(body), "application/json");
}

Response Response::json(unsigned status, const nlohmann::json& value) {
    // Texts that are not UTF-8 (a name echoed back) must not make the reply fail.
    return json_text(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::unexpected<Error> failure(unsigned status, std::string_view what, const quorral_utils::error::KrelError& e) {
    // `what` and the display text are joined with no separator, so `what` must supply its own
    // punctuation.
    return failure(status, std::string(what) + e.display());
}

Response to_response(const Error& e) {
    switch (e.form) {
        case Error::Form::Text: return Response::text(e.status, e.message);
        case Error::Form::Auth:
            return Response::json(
                e.status,
                nlohmann::json{{"error", {{"code", "unauthorized"}, {"message", e.message}, {"type", "auth_error"}}}});
        // Json shares the fallback below with any value outside the named forms.
        case Error::Form::Json: break;
    }
    return Response::json(e.status, nlohmann::json{{"error", e.message}});
}

const std::string* Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return &h.value;
    return nullptr;
}

void Response::set_header(std::string_view name, std::string value) {
    // Every header of that name is removed before the new one is appended, so the header moves to
    // the end of the list.
    std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

}  // namespace vantelle_server::http
