#include "boxes/fs_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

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
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<std::string> fs_walk_files(const std::string& root) {
    std::vector<std::string> files;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) continue;
        int dfd = ::dirfd(d);
        std::string base = dir;
        while (!base.empty() && base.back() == '/') base.pop_back();
        base += '/';
        while (auto* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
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
    opts.set_log_errors(false);
    RE2 re(args->pattern, opts);
    if (!re.ok()) return json_err("invalid regex pattern: " + re.error());
    json matches = json::array();
    std::string content;
    for (const auto& file : fs_walk_files(args->base)) {
        if (!read_small_file(file, content)) continue;
        if (!quorral_utils::fs::is_valid_utf8(content)) continue;
        std::string display;
        std::string_view text = content;
        std::uint64_t line_no = 0;
        while (!text.empty()) {
            auto nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
            ++line_no;
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!RE2::PartialMatch(line, re)) continue;
            if (display.empty()) display = utf8_lossy(relative(file, args->prefix));
            matches.push_back({{"path", display}, {"line_number", line_no}, {"line", std::string(line)}});
            if (matches.size() >= fs_search_max_results) return count_reply(matches);
        }
    }
    return count_reply(matches);
}

}  // namespace vantelle_server::box_agent
