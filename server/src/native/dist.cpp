/*
 * Serves files from a distribution directory: the web app under /web/, HTML docs under /docs/, and
 * any other path as a static file. Every read goes through confined_path, which resolves symlinks
 * with realpath and accepts only targets at or below the resolved directory. static_files also
 * decodes and screens each path segment before that check. Missing or refused files answer 404,
 * except that web_app falls back to its index page.
 */
#include "native/dist.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "quorral_utils/core/fs.hpp"

namespace vantelle_server::dist {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// realpath follows symlinks and fails for a missing path, so a file that does not exist yields
// none.
std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// True when some "/"-separated segment is exactly "..".
bool has_parent_segment(std::string_view path) {
    std::size_t start = 0;
    // The `<=` lets a trailing '/' produce one last empty segment. For example "a/../b" is caught
    // at its second segment, while "a..b" holds no parent segment.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

http::Response not_found() { return http::Response::text(404, "not found"); }

// Drops the content type the text builder sets: these answers carry none.
http::Response not_found_bare() {
    http::Response r = not_found();
    std::erase_if(r.headers, [](const http::Header& h) { return http::iequals(h.name, "content-type"); });
    return r;
}

http::Response html(std::string body) {
    http::Response r = http::Response::text(200, std::move(body));
    r.set_header("content-type", "text/html; charset=utf-8");
    return r;
}

// A text file inside the directory, read whole.
std::optional<std::string> read_text_inside(const std::string& dir, std::string_view relative) {
    // The ".." check runs before resolution, in addition to the confinement check after it.
    if (has_parent_segment(relative)) return std::nullopt;
    auto path = confined_path(dir, relative);
    if (!path) return std::nullopt;
    auto text = quorral_utils::fs::read_file_to_string(*path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // Only a stream error counts as failure; an empty file gives an empty body.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes one path segment; none for a broken escape, an encoded
// "/" or a NUL (a segment must stay one segment).
std::optional<std::string> decode_segment(std::string_view seg) {
    std::string out;
    for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] != '%') {
            out += seg[i];
            continue;
        }
        // Two characters must follow '%'. In "a%4" the escape at index 1 has only one, so the
        // segment is refused.
        if (i + 2 >= seg.size()) return std::nullopt;
        int hi = hex_value(seg[i + 1]);
        int lo = hex_value(seg[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = char(hi * 16 + lo);
        // For example "%41" becomes "A", while "%2F" or "%00" refuse the whole segment.
        if (c == '/' || c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

// The file service's own content types, wider than `mime_for`.
std::string_view file_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "application/javascript"},
        {".mjs", "application/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".pdf", "application/pdf"},
        {".xml", "text/xml"},
    };
    // The extension counts only when its dot comes after the last '/', so "dir.v/file" has none
    // and gets application/octet-stream.
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        // Matching is case-insensitive, so "logo.PNG" is image/png.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& [suffix, type] : TYPES)
            if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

http::Response bad_segment(std::string_view where, char c) {
    return http::Response::text(
        400, "The path segment " + std::string(where) + " the invalid character '" + std::string(1, c) + "'");
}

}  // namespace

std::string_view mime_for(std::string_view path) {
    // The suffix checks are case-sensitive with a text/plain fallback, and web_app uses them for
    // /web/ files.
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "application/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".json")) return "application/json";
    return "text/plain";
}

std::optional<std::string> confined_path(const std::string& dir, std::string_view relative) {
    auto root = real_path(dir);
    if (!root) return std::nullopt;
    auto target = real_path(dir + "/" + std::string(relative));
    if (!target) return std::nullopt;
    // The prefix check includes the trailing '/', so root "/srv/dist" does not admit
    // "/srv/dist2/x". A root of "/" is used as is, which avoids a "//" prefix.
    if (*target != *root && !target->starts_with(*root == "/" ? *root : *root + "/")) return std::nullopt;
    return target;
}

boost::asio::awaitable<http::Reply> web_app(std::shared_ptr<const DistState> state, http::Request& request) {
    std::string tail(request.param("tail"));
    if (!tail.empty()) {
        // A tail that names no readable file inside web/ falls through to the index page rather
        // than a 404.
        if (auto text = read_text_inside(state->dir, "web/" + tail)) {
            http::Response r = http::Response::text(200, std::move(*text));
            // The type comes from the requested name, not from the resolved file, so a symlink is
            // served with its own extension's type.
            r.set_header("content-type", std::string(mime_for(state->dir + "/web/" + tail)));
            co_return r;
        }
    }
    if (auto entry = read_text_inside(state->dir, "web/index.html")) co_return html(std::move(*entry));
    co_return not_found_bare();
}

boost::asio::awaitable<http::Reply> docs_app(std::shared_ptr<const DistState> state, http::Request& request) {
    std::string_view page = request.param("tail");
    // "guide" and "guide.html" both load docs/guide.html, and an empty tail loads the index.
    if (page.ends_with(".html")) page.remove_suffix(5);
    std::string name = page.empty() ? std::string("index") : std::string(page);
    if (auto text = read_text_inside(state->dir, "docs/" + name + ".html")) co_return html(std::move(*text));
    co_return not_found_bare();
}

boost::asio::awaitable<http::Reply> static_files(std::shared_ptr<const DistState> state, http::Request& request) {
    if (request.method != http::Method::Get && request.method != http::Method::Head)
        co_return http::Response::text(405, "Request did not meet this resource's requirements.");
    std::string relative;
    std::string_view rest = request.path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view raw = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Empty segments are skipped, so "//a///b" resolves as "a/b".
        if (raw.empty()) continue;
        auto seg = decode_segment(raw);
        if (!seg) co_return http::Response::text(400, "The path segment holds an invalid or encoded '/' character");
        // "." covers ".." and hidden files alike.
        if (seg->front() == '.' || seg->front() == '*') co_return bad_segment("starts with", seg->front());
        if (char last = seg->back(); last == ':' || last == '<' || last == '>')
            co_return bad_segment("ends with", last);
        if (!relative.empty()) relative += '/';
        relative += *seg;
    }
    auto path = confined_path(state->dir, relative);
    // A path that does not resolve, or resolves outside the directory, answers an empty 404, just
    // like a missing file.
    if (!path) co_return http::Response::empty(404);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) co_return http::Response::empty(404);
    // A directory serves its index.html, which must be a regular file; an empty path means the
    // root's index.
    if (S_ISDIR(st.st_mode)) {
        path = confined_path(state->dir, relative.empty() ? std::string("index.html") : relative + "/index.html");
        if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) co_return http::Response::empty(404);
    } else if (!S_ISREG(st.st_mode)) {
        co_return http::Response::empty(404);
    }
    // The file is read whole into the body, and its type comes from the resolved path through
    // file_type.
    auto bytes = read_bytes(*path);
    if (!bytes) co_return http::Response::empty(404);
    http::Response r;
    r.status = 200;
    r.body = std::move(*bytes);
    r.set_header("content-type", std::string(file_type(*path)));
    co_return r;
}

void register_routes(http::Router& routes, std::shared_ptr<const DistState> state) {
    routes.add(http::Method::Get, "/web/{tail:.*}",
               [state](http::Request& r, const AppData&) { return web_app(state, r); });
    routes.add(http::Method::Get, "/docs/{tail:.*}",
               [state](http::Request& r, const AppData&) { return docs_app(state, r); });
    // The catch-all accepts every method, so static_files answers 405 itself for anything but GET
    // and HEAD.
    routes.add(http::MethodMatch::any(), "/{tail:.*}",
               [state](http::Request& r, const AppData&) { return static_files(state, r); });
}

}  // namespace vantelle_server::dist
