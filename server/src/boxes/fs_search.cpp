/*
 * Implements the box agent's file search: a wildcard match over file paths and a
 * regular-expression search over the lines of text files. Both resolve the pattern and root
 * through search_args, list regular files with fs_walk_files and reply with a count in the meta
 * and a JSON array body, stopping at fs_search_max_results. Glob matches each path relative to the
 * root, or the full path when the pattern starts with "/". Grep reads files up to fs_grep_max_file
 * that are valid UTF-8 and reports 1-based line numbers, scanning the whole text at once unless
 * the pattern may anchor, in which case it tests each line alone.
 */
#include "boxes/fs_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <quorral_utils/core/fs.hpp>
#include <quorral_utils/core/text.hpp>
#include <string_view>

#include "boxes/fs_ops.hpp"
#include "boxes/glob.hpp"

namespace vantelle_server::box_agent {

using nlohmann::json;

namespace {

struct SearchArgs {
    std::string pattern;
    // Example: root "/srv/x/" that realpath resolves keeps base "/srv/x" and prefix "/srv/x/";
    // base "/" gives prefix "/".
    std::string base;    // canonical root, or the root as given
    std::string prefix;  // base without trailing "/", plus "/"
};

std::expected<SearchArgs, std::string> search_args(const json& meta) {
    auto pattern = fs_raw_arg(meta, "pattern");
    if (!pattern) return std::unexpected(pattern.error());
    std::string root = ".";
    if (auto r = fs_raw_arg(meta, "root"); r && !quorral_utils::text::trim_white_space(*r).empty()) root = *r;
    root = fs_expand(root);
    SearchArgs a{std::move(*pattern), root, {}};
    // When realpath fails, base stays the expanded root, and the walk then finds whatever it can
    // from that path.
    if (char* real = ::realpath(root.c_str(), nullptr)) {
        a.base = real;
        std::free(real);
    }
    a.prefix = a.base;
    while (!a.prefix.empty() && a.prefix.back() == '/') a.prefix.pop_back();
    a.prefix += '/';
    return a;
}

std::string_view relative(std::string_view path, std::string_view prefix) {
    // Walked paths start with base, so the prefix normally matches; anything else is returned
    // unchanged.
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

std::string array_body(const json& arr) {
    try {
        return arr.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return "[]";
    }
}

OpReply count_reply(const json& arr) {
    json meta = {{"ok", true}, {"count", arr.size()}};
    return OpReply{meta.dump(), array_body(arr)};
}

// The whole file when it can be read and is at most the grep limit.
bool read_small_file(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A failing fstat skips the size test and the file is read anyway. The caller's buffer is
    // reused across files.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > fs_grep_max_file) {
        ::close(fd);
        return false;
    }
    out.clear();
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A read error leaves partial content in out, but the false return makes the caller
            // skip the file.
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The line that starts at `start`, without its "\n" and a "\r" right before it;
// `next` is where the following line starts.
std::string_view line_at(std::string_view text, std::size_t start, std::size_t& next) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    next = nl == std::string_view::npos ? text.size() : nl + 1;
    // A "\r" is dropped only before a "\n". Example: "a\r\nb" from 0 gives "a" with next 3, while
    // a last line "b\r" keeps its "\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Whether the expression may anchor to the start or end of a line or text, so a
// search over the whole file could miss a line that matches on its own.
bool has_anchor(std::string_view pattern) {
    // Without a multi-line flag, "^" and "$" anchor only to the ends of the whole text, so a
    // whole-text search would miss lines in the middle.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && (pattern[i + 1] == 'A' || pattern[i + 1] == 'z')) return true;
            // An escaped character is skipped, so "\$" is not taken for an anchor.
            ++i;
        } else if (c == '$' || (c == '^' && (i == 0 || pattern[i - 1] != '['))) {
            return true;
        }
    }
    return false;
}

template <class OnLine>
bool grep_line_by_line(const RE2& re, std::string_view text, OnLine&& on_line) {
    std::uint64_t line_no = 0;
    // Lines are numbered from 1. A final "\n" adds no empty line because the loop ends at the
    // text's size.
    for (std::size_t pos = 0, next = 0; pos < text.size(); pos = next) {
        auto line = line_at(text, pos, next);
        ++line_no;
        // A false from the callback stops the scan, and that false is passed up so the caller
        // stops walking files.
        if (RE2::PartialMatch(line, re) && !on_line(line, line_no)) return false;
    }
    return true;
}

// Without anchors every matching line holds a match of the whole text, so the
// engine skips the lines between matches in one pass; each candidate line is
// then checked on its own (a match may span lines).
template <class OnLine>
bool grep_by_search(const RE2& re, std::string_view text, OnLine&& on_line) {
    std::uint64_t line_no = 1;
    std::size_t counted = 0;  // line_no is the number of the line that starts at `counted`
    std::size_t pos = 0;
    while (pos < text.size()) {
        re2::StringPiece m;
        if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
        // Example: "x\nfoo\nbar" searched for "foo" matches at 2; the previous "\n" at 1 puts the
        // line start at 2; one "\n" lies in [0,2), so line_no becomes 2.
        auto at = static_cast<std::size_t>(m.data() - text.data());
        auto nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        if (start < pos) start = pos;
        if (start >= text.size()) break;  // a final "\n" starts no line
        // Newlines are counted only from the last counted point, so numbering costs one pass over
        // the text in total.
        line_no += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                         text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        counted = start;
        std::size_t next = 0;
        auto line = line_at(text, start, next);
        // The line is retested alone because the whole-text match may span a newline; such a line
        // is skipped when it does not match by itself.
        if (RE2::PartialMatch(line, re) && !on_line(line, line_no)) return false;
        // The search resumes at the next line, so a line with several matches is reported only
        // once.
        if (next > start && text[next - 1] == '\n') {
            ++line_no;
            counted = next;
        }
        pos = next;
    }
    return true;
}

}  // namespace

std::vector<std::string> fs_walk_files(const std::string& root) {
    std::vector<std::string> files;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        // Unreadable directories are skipped silently, which is why the walk never fails.
        if (d == nullptr) continue;
        int dfd = ::dirfd(d);
        std::string base = dir;
        while (!base.empty() && base.back() == '/') base.pop_back();
        base += '/';
        while (auto* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // When the directory entry carries no type, lstat-style fstatat decides; links end up
            // as neither files nor directories, so they are neither listed nor descended.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_REG)
                files.push_back(base + std::string(name));
            else if (type == DT_DIR)
                stack.push_back(base + std::string(name));
        }
        ::closedir(d);
    }
    return files;
}

OpReply fs_glob_handler(const json& meta) {
    auto args = search_args(meta);
    if (!args) return json_err(args.error());
    auto glob = GlobPattern::compile(args->pattern);
    if (!glob) return json_err("invalid glob pattern: " + glob.error());
    bool absolute = args->pattern.starts_with('/');
    json results = json::array();
    for (const auto& file : fs_walk_files(args->base)) {
        // Non-UTF-8 names are matched on their replaced text, and that text is what gets reported.
        auto text = utf8_lossy(file);
        std::string_view candidate = absolute ? std::string_view(text) : relative(text, args->prefix);
        if (!glob->matches(candidate)) continue;
        results.push_back(std::string(candidate));
        if (results.size() >= fs_search_max_results) break;
    }
    return count_reply(results);
}

OpReply fs_grep_handler(const json& meta) {
    auto args = search_args(meta);
    if (!args) return json_err(args.error());
    RE2::Options opts;
    // A bad pattern is returned as error text rather than logged by RE2.
    opts.set_log_errors(false);
    RE2 re(args->pattern, opts);
    if (!re.ok()) return json_err("invalid regex pattern: " + re.error());
    json matches = json::array();
    bool whole_text_search = !has_anchor(args->pattern);
    std::string content;
    for (const auto& file : fs_walk_files(args->base)) {
        // Files that cannot be read, exceed fs_grep_max_file or are not valid UTF-8 are skipped
        // without any report.
        if (!read_small_file(file, content)) continue;
        if (!quorral_utils::fs::is_valid_utf8(content)) continue;
        std::string display;
        auto on_line = [&](std::string_view line, std::uint64_t line_no) {
            // The display path is built once per file, on its first match; grep always reports
            // paths relative to the root.
            if (display.empty()) display = utf8_lossy(relative(file, args->prefix));
            matches.push_back({{"path", display}, {"line_number", line_no}, {"line", std::string(line)}});
            // Returning false once the limit is reached ends both the file scan and the walk.
            return matches.size() < fs_search_max_results;
        };
        bool more = whole_text_search ? grep_by_search(re, content, on_line) : grep_line_by_line(re, content, on_line);
        if (!more) break;
    }
    return count_reply(matches);
}

}  // namespace vantelle_server::box_agent
