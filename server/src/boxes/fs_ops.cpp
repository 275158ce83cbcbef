/*
 * Carries out the box agent's file operations: each handler reads string arguments from a JSON
 * meta object, expands "~", does blocking work on the filesystem and answers with an OpReply,
 * either json_err text or a meta object carrying "ok": true plus an optional body. Delete, copy
 * and move first pass every path through fs_root_guard, which checks both the written form and the
 * form with symbolic links resolved. Copy and move share fs_copy_recursive, which refuses to copy
 * a tree into itself and then walks it with an explicit stack. Relative paths resolve against the
 * process's current directory, and "~" against HOME.
 */
#include "boxes/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <quorral_utils/core/fs.hpp>
#include <quorral_utils/core/text.hpp>
#include <utility>
#include <vector>

namespace vantelle_server::box_agent {

namespace stdfs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view root_refusal = "refusing to operate on the filesystem root";
constexpr std::string_view home_refusal = "refusing to operate on the home directory";

// HOME is used only when it is set and valid UTF-8, so later string work never meets invalid bytes
// from it.
std::string home_dir() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || !quorral_utils::fs::is_valid_utf8(h)) return "/root";
    return h;
}

// Every trailing slash goes, so "/" and "///" both become empty; fs_root_guard relies on this to
// catch them as the root.
std::string strip_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return std::string(p);
}

// Absolute form with ".", ".." and repeated slashes folded away, without
// touching the filesystem ("/.." stays "/").
std::string lexical_absolute(std::string_view p) {
    // A relative path is prefixed with the current directory. Example: cwd "/x" and "a/../b" give
    // "/x/a/../b", which folds to "/x/b".
    std::string whole;
    if (p.empty() || p.front() != '/') {
        std::error_code ec;
        whole = stdfs::current_path(ec).string();
        whole += '/';
    }
    whole.append(p);
    std::vector<std::string_view> parts;
    std::string_view rest = whole;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // ".." at the top has nothing to pop, which keeps "/.." at "/".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out.append(part);
    }
    return out.empty() ? "/" : out;
}

std::optional<std::string> real_path(const std::string& p) {
    // realpath allocates the result with malloc, so it is copied and then freed. Any failure, such
    // as a missing path, gives nothing.
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

// Where the path leads once links are resolved; a final symbolic link is the
// link itself (removing it leaves its target alone). Nothing when the parent
// cannot be resolved.
std::optional<std::string> resolved_location(const std::string& p) {
    auto slash = p.rfind('/');
    // Only the parent is resolved. Example: "/home/u/ln", with ln linking to "/", resolves
    // "/home/u" and gives "/home/u/ln", not "/". A bare name uses "." as its parent.
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // A final ".", ".." or empty part names a directory rather than an entry, so the whole path is
    // resolved.
    if (last.empty() || last == "." || last == "..") return real_path(p);
    auto base = real_path(parent);
    if (!base) return std::nullopt;
    // Folding is needed because a parent resolving to "/" would otherwise give "//last".
    return lexical_absolute(*base + "/" + last);
}

// Produces texts such as "stat /x: No such file or directory".
std::string fmt_err(std::string_view what, const std::string& path, const std::error_code& ec) {
    return fmt::format("{} {}: {}", what, path, ec.message());
}

// The default reads errno when called, so callers invoke it right after the failing system call,
// before anything else can change errno.
std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

std::expected<std::string, int> read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string out;
    struct stat st {};
    // The size is reserved only for a regular file; other files simply grow the string as chunks
    // arrive.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, int> write_whole(const std::string& path, std::string_view data) {
    // Creates or truncates the file. Mode 0666 is narrowed by the process umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    // write_all yields a nonzero error number on failure; the descriptor is still closed before
    // returning it.
    if (int e = quorral_utils::fs::write_all(fd, data)) {
        ::close(fd);
        return std::unexpected(e);
    }
    // A failing close is reported as a write error instead of being ignored.
    if (::close(fd) != 0) return std::unexpected(errno);
    return {};
}

// Errors are dropped here; if the parent is still missing, the copy that follows fails and reports
// it.
void make_parent_quietly(const std::string& path) {
    auto parent = stdfs::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    stdfs::create_directories(parent, ec);
}

std::expected<void, std::string> copy_one_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("copy {} -> {}: {}", from, to, ec.message()));
    return {};
}

// stat follows links, so a link to a directory counts as a directory.
bool is_directory_following_links(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A tree copied into itself would meet its own copies for ever.
std::expected<void, std::string> refuse_copy_into_itself(const std::string& from, const std::string& to) {
    // Only a directory source can recurse into itself. A canonicalisation error lets the copy go
    // ahead rather than refusing it.
    if (!is_directory_following_links(from)) return {};
    std::error_code ec;
    auto src = stdfs::weakly_canonical(from, ec);
    if (ec) return {};
    auto dst = stdfs::weakly_canonical(to, ec);
    if (ec) return {};
    auto s = strip_trailing_slashes(src.string());
    auto d = dst.string();
    // The "/" boundary matters. Example: from "/a/b", the destination "/a/b/c" is refused but
    // "/a/bc" is allowed.
    if (d == s || d.starts_with(s + "/"))
        return std::unexpected(fmt::format("copy {} -> {}: the destination lies inside the source", from, to));
    return {};
}

// Adds "ok": true to whatever meta the handler built, so callers never set it themselves.
OpReply ok_reply(json meta, std::string body = {}) {
    meta["ok"] = true;
    return OpReply{meta.dump(), std::move(body)};
}

std::string array_body(const json& arr) {
    try {
        // Invalid UTF-8 is replaced rather than thrown on; any other failure falls back to an
        // empty array.
        return arr.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return "[]";
    }
}

}  // namespace

std::expected<std::string, std::string> fs_raw_arg(const json& meta, std::string_view key) {
    // A non-object meta or a non-string value counts as missing. Example: {"path": 5} gives
    // "missing 'path'".
    if (meta.is_object()) {
        auto it = meta.find(key);
        if (it != meta.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(fmt::format("missing '{}'", key));
}

std::string fs_expand(std::string_view path) {
    // Only "~" and "~/..." expand; "~user" is left unchanged. Example: HOME "/home/u/" and "~/a"
    // give "/home/u/a".
    if (path == "~") return home_dir();
    if (path.starts_with("~/")) return strip_trailing_slashes(home_dir()) + "/" + std::string(path.substr(2));
    return std::string(path);
}

std::expected<std::string, std::string> fs_arg(const json& meta, std::string_view key) {
    auto raw = fs_raw_arg(meta, key);
    if (!raw) return raw;
    return fs_expand(*raw);
}

std::expected<void, std::string> fs_root_guard(std::string_view path) {
    // The trimmed form is used only for checking; the caller keeps operating on the path as given.
    // Empty, ".", ".." and "~" are all refused with the root message.
    auto trimmed = strip_trailing_slashes(quorral_utils::text::trim_white_space(path));
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed == "~")
        return std::unexpected(std::string(root_refusal));
    auto home = home_dir();
    auto lexical = lexical_absolute(trimmed);
    if (lexical == "/") return std::unexpected(std::string(root_refusal));
    // Relative paths are compared after resolving against the current directory. Example: cwd
    // "/home" and "u" with HOME "/home/u" is refused.
    if (lexical == lexical_absolute(home)) return std::unexpected(std::string(home_refusal));
    // When the parent cannot be resolved, for instance because it does not exist, only the lexical
    // checks above apply.
    if (auto real = resolved_location(trimmed)) {
        if (*real == "/") return std::unexpected(std::string(root_refusal));
        auto real_home = real_path(home);
        if (real_home && *real == *real_home) return std::unexpected(std::string(home_refusal));
    }
    return {};
}

std::expected<void, std::string> fs_remove_path(const std::string& path) {
    struct stat st {};
    // lstat is used so that a symbolic link is unlinked itself and its target is left alone.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(fmt_err("stat", path, errno_code()));
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        // std::filesystem::remove_all does not follow links found inside the tree.
        stdfs::remove_all(path, ec);
        if (ec) return std::unexpected(fmt_err("remove_dir_all", path, ec));
        return {};
    }
    if (::unlink(path.c_str()) != 0) return std::unexpected(fmt_err("remove_file", path, errno_code()));
    return {};
}

std::expected<std::uint64_t, std::string> fs_copy_recursive(const std::string& from, const std::string& to) {
    if (auto r = refuse_copy_into_itself(from, to); !r) return std::unexpected(r.error());
    std::uint64_t count = 0;
    // Each stack entry pairs a source with its destination; the walk is depth-first in readdir
    // order.
    std::vector<std::pair<std::string, std::string>> stack{{from, to}};
    while (!stack.empty()) {
        // The first failure returns at once and leaves whatever was already copied in place.
        auto [s, d] = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        if (::lstat(s.c_str(), &st) != 0) return std::unexpected(fmt_err("stat", s, errno_code()));
        if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            stdfs::create_directories(d, ec);
            // An error is tolerated when the destination already exists as a directory, including
            // through a link.
            if (ec && !is_directory_following_links(d)) return std::unexpected(fmt_err("mkdir", d, ec));
            DIR* dir = ::opendir(s.c_str());
            if (dir == nullptr) return std::unexpected(fmt_err("read_dir", s, errno_code()));
            // Trailing slashes are stripped so that joining never produces "//".
            auto dbase = strip_trailing_slashes(d);
            auto sbase = strip_trailing_slashes(s);
            while (auto* e = ::readdir(dir)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                stack.emplace_back(sbase + "/" + std::string(name), dbase + "/" + std::string(name));
            }
            ::closedir(dir);
        } else {
            make_parent_quietly(d);
            if (auto r = copy_one_file(s, d); !r) return std::unexpected(r.error());
            ++count;
        }
    }
    return count;
}

OpReply fs_read_handler(const json& meta) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    struct stat st {};
    // stat follows links; a directory is refused, and the limit is checked before any byte is
    // read.
    if (::stat(path->c_str(), &st) != 0) return json_err(fmt_err("stat", *path, errno_code()));
    if (S_ISDIR(st.st_mode)) return json_err(fmt::format("not a file: {}", *path));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > fs_read_limit) return json_err(fmt::format("file too large ({} bytes)", size));
    auto data = read_whole(*path);
    if (!data) return json_err(fmt_err("read", *path, errno_code(data.error())));
    // A file that grew past the limit while it was read is refused the same way.
    if (data->size() > fs_read_limit) return json_err(fmt::format("file too large ({} bytes)", data->size()));
    auto n = data->size();
    // The meta carries the byte count, and the body carries the raw bytes, which are not required
    // to be UTF-8.
    return ok_reply({{"size", n}}, std::move(*data));
}

OpReply fs_write_handler(const json& meta, std::string_view body) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    // The limit is checked before the filesystem is touched, so an oversized write creates no
    // directories.
    if (body.size() > fs_write_limit) return json_err(fmt::format("write too large ({} bytes)", body.size()));
    auto parent = stdfs::path(*path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        stdfs::create_directories(parent, ec);
        // The mkdir error text carries no path, unlike the other errors here.
        if (ec && !is_directory_following_links(parent.string())) return json_err("mkdir: " + ec.message());
    }
    if (auto w = write_whole(*path, body); !w) return json_err(fmt_err("write", *path, errno_code(w.error())));
    return ok_reply({{"size", body.size()}});
}

OpReply fs_edit_handler(const json& meta) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    auto old_s = fs_raw_arg(meta, "old_string");
    if (!old_s) return json_err(old_s.error());
    // A missing or non-string new_string becomes empty, which turns the edit into a deletion.
    auto new_s = fs_raw_arg(meta, "new_string").value_or("");
    // An empty needle matches at every position, and pos plus zero never advances, so the counting
    // loop below would never end.
    if (old_s->empty()) return json_err("old_string must not be empty");
    auto text = read_whole(*path);
    if (!text) return json_err(fmt_err("read", *path, errno_code(text.error())));
    // Only text files are edited; bytes that are not UTF-8 are refused before anything is
    // searched.
    if (!quorral_utils::fs::is_valid_utf8(*text))
        return json_err(fmt::format("read {}: stream did not contain valid UTF-8", *path));
    std::size_t count = 0, first = std::string::npos;
    // The search resumes after each match, so matches never overlap. Example: "aa" in "aaaa" is
    // found at 0 and 2, giving a count of 2, which is refused.
    for (auto pos = text->find(*old_s); pos != std::string::npos; pos = text->find(*old_s, pos + old_s->size())) {
        if (count++ == 0) first = pos;
    }
    if (count == 0) return json_err("old_string was not found in the file");
    if (count > 1)
        return json_err(fmt::format("old_string appears {} times; include more context to make it unique", count));
    text->replace(first, old_s->size(), new_s);
    if (auto w = write_whole(*path, *text); !w) return json_err(fmt_err("write", *path, errno_code(w.error())));
    return ok_reply({{"replacements", 1}});
}

OpReply fs_list_handler(const json& meta) {
    std::string raw = ".";
    // The path is optional here: missing, non-string or blank means ".". A blank is tested after
    // trimming, but a non-blank path is used untrimmed.
    if (auto p = fs_raw_arg(meta, "path"); p && !quorral_utils::text::trim_white_space(*p).empty()) raw = *p;
    auto path = fs_expand(raw);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return json_err(fmt_err("list", path, errno_code()));
    json entries = json::array();
    int dfd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        auto* e = ::readdir(dir);
        if (e == nullptr) break;  // end, or a failure that ends the listing quietly
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are stat'ed themselves, so a link to a directory is listed as a file with the
        // link's own size; entries that vanish before this call are skipped.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        entries.push_back({{"name", utf8_lossy(name)},
                           {"is_dir", is_dir},
                           {"size", is_dir ? std::uint64_t{0} : static_cast<std::uint64_t>(st.st_size)}});
    }
    ::closedir(dir);
    auto n = entries.size();
    return ok_reply({{"count", n}}, array_body(entries));
}

OpReply fs_stat_handler(const json& meta) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    struct stat st {};
    // Any stat failure, not only a missing file, yields exists false with ok true. Since stat
    // follows links, a dangling link also reports exists false.
    if (::stat(path->c_str(), &st) != 0) return ok_reply({{"exists", false}});
    // The absolute path is the resolved one when realpath succeeds, otherwise the expanded path as
    // given.
    auto abs = real_path(*path).value_or(*path);
    std::int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return ok_reply({{"exists", true},
                     {"is_dir", S_ISDIR(st.st_mode)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"mtime", mtime},
                     {"abs_path", utf8_lossy(abs)}});
}

OpReply fs_mkdir_handler(const json& meta) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    // Recorded before creating, so "created" is false for a directory that was already there.
    bool existed = is_directory_following_links(*path);
    std::error_code ec;
    stdfs::create_directories(*path, ec);
    if (ec && !is_directory_following_links(*path)) return json_err(fmt_err("mkdir", *path, ec));
    // This catches create_directories reporting no error while the path exists as something other
    // than a directory.
    if (!ec && !is_directory_following_links(*path))
        return json_err(fmt_err("mkdir", *path, std::make_error_code(std::errc::file_exists)));
    return ok_reply({{"created", !existed}});
}

OpReply fs_delete_handler(const json& meta) {
    auto path = fs_arg(meta, "path");
    if (!path) return json_err(path.error());
    if (auto g = fs_root_guard(*path); !g) return json_err(g.error());
    if (auto r = fs_remove_path(*path); !r) return json_err(r.error());
    return ok_reply(json::object());
}

namespace {

std::expected<std::pair<std::string, std::string>, std::string> guarded_pair(const json& meta) {
    auto from = fs_arg(meta, "from");
    if (!from) return std::unexpected(from.error());
    auto to = fs_arg(meta, "to");
    if (!to) return std::unexpected(to.error());
    // The source is checked before the destination, so a bad source is the error reported when
    // both fail.
    if (auto g = fs_root_guard(*from); !g) return std::unexpected(g.error());
    if (auto g = fs_root_guard(*to); !g) return std::unexpected(g.error());
    return std::pair{std::move(*from), std::move(*to)};
}

}  // namespace

OpReply fs_copy_handler(const json& meta) {
    auto pair = guarded_pair(meta);
    if (!pair) return json_err(pair.error());
    auto& [from, to] = *pair;
    // A single file counts as 1; a directory reports how many files the recursion copied.
    std::uint64_t n = 1;
    // The test follows links, so a link to a directory takes the recursive path.
    if (is_directory_following_links(from)) {
        auto c = fs_copy_recursive(from, to);
        if (!c) return json_err(c.error());
        n = *c;
    } else {
        make_parent_quietly(to);
        if (auto r = copy_one_file(from, to); !r) return json_err(r.error());
    }
    return ok_reply({{"files", n}});
}

OpReply fs_move_handler(const json& meta) {
    auto pair = guarded_pair(meta);
    if (!pair) return json_err(pair.error());
    auto& [from, to] = *pair;
    make_parent_quietly(to);
    // rename is tried first; any failure, such as crossing filesystems, falls back to copying and
    // then removing.
    if (::rename(from.c_str(), to.c_str()) == 0) return ok_reply(json::object());
    if (is_directory_following_links(from)) {
        // If the copy fails, the source is kept and the error returned.
        if (auto c = fs_copy_recursive(from, to); !c) return json_err(c.error());
    } else {
        if (auto r = copy_one_file(from, to); !r) return json_err(r.error());
    }
    // If removal fails after a successful copy, both copies remain and the error is returned.
    if (auto r = fs_remove_path(from); !r) return json_err(r.error());
    return ok_reply(json::object());
}

}  // namespace vantelle_server::box_agent
