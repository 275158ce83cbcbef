/*
 * Sets where and how backend credentials are stored. Writes are refused under the shared /tmp
 * fallback or through a symbolic link. Reads open the file without following a link and refuse
 * content that is too large or is not UTF-8.
 */
#include "backend/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorral_utils/core/fs.hpp"
#include "state/runtime.hpp"

namespace vantelle_server::backend {

namespace fs = quorral_utils::fs;
using quorral_utils::error::err;
using quorral_utils::error::fail;
using quorral_utils::error::Result;
using quorral_utils::error::Status;

namespace {
constexpr std::string_view SHARED_FALLBACK = "/tmp/.vantelle";
}

std::optional<std::string> private_runtime_dir() {
    auto p = state::get_runtime_path();
    if (!p || under_shared_fallback(*p)) return std::nullopt;
    return *p;
}

bool under_shared_fallback(std::string_view path) {
    if (!path.starts_with(SHARED_FALLBACK)) return false;
    // Matches the fallback itself or a path inside it: "/tmp/.vantelle/x" is under it,
    // "/tmp/.vantellex" is not.
    return path.size() == SHARED_FALLBACK.size() || path[SHARED_FALLBACK.size()] == '/';
}

Status write_secret_file(const std::string& path, std::string_view text) {
    if (under_shared_fallback(path)) return fail(err("refusing to keep a credential under the shared /tmp directory"));
    struct stat st;
    // A path that does not exist yet fails lstat and is written normally.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return fail(err("refusing to write a credential through a symbolic link"));
    return fs::write_string_to_file(path, text, fs::FileMode::Secret);
}

Result<std::string> read_secret_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fs::io_error(errno));
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(fs::io_error(e));
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
        // Reading stops with an error once more than 1 MiB has been collected.
        if (out.size() > 1'048'576) {
            ::close(fd);
            return fail(err("credential file too large"));
        }
    }
    ::close(fd);
    if (!fs::is_valid_utf8(out)) return fail(err("credential file is not UTF-8"));
    return out;
}

}  // namespace vantelle_server::backend
