// Static web bundles of native mode: the single-page web app under /web/,
// documentation pages under /docs/ and a file service at "/" over the bundle
// directory. Nothing here ever serves a file outside that directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "http/router.hpp"

namespace vantelle_server::dist {

struct DistState {
    std::string dir;  // the bundle directory as configured
};

// Content type of the two handlers, by the end of the path.
std::string_view mime_for(std::string_view path);

// The real path of `dir/relative` when it exists and stays inside `dir` after
// resolving symbolic links; none otherwise. `relative` must hold no ".." segment.
std::optional<std::string> confined_path(const std::string& dir, std::string_view relative);

// GET /web/{tail:.*}: the file, or the entry page for anything else.
boost::asio::awaitable<http::Reply> web_app(std::shared_ptr<const DistState> state, http::Request& request);
// GET /docs/{tail:.*}: "{dir}/docs/{page}.html".
boost::asio::awaitable<http::Reply> docs_app(std::shared_ptr<const DistState> state, http::Request& request);
// Every method at "/{tail:.*}": GET and HEAD of files below the directory.
boost::asio::awaitable<http::Reply> static_files(std::shared_ptr<const DistState> state, http::Request& request);

// Routes 80 to 82 over `dir`: /web/, /docs/ and the file service.
void register_routes(http::Router& routes, std::shared_ptr<const DistState> state);

}  // namespace vantelle_server::dist
