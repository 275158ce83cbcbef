/*
 * Wraps POSIX file-system calls in the library's Status and Result types, turning errno values
 * into KrelError messages that hold strerror text and the number, usually prefixed with context
 * naming the path. Directory creation walks up through missing parents recursively. Reads require
 * the whole file to be valid UTF-8. Writes go through a temporary file in the target's directory,
 * which is filled, given its final permissions, synced and renamed over the target, so readers see
 * either the old content or the new. Directory listings drop "." and "..", skip names that are not
 * valid UTF-8 and come back sorted.
 */
#include "quorral_utils/core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::fs {

using error::KrelError;

// Example: on Linux, ENOENT gives "No such file or directory (os error 2)".
KrelError io_error(int errnum) {
    return KrelError::from_message(std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")");
}

bool is_valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

// Text before the last slash: "a/b/c" gives "a/b", "/a" gives "/", "a" gives "" (no parent), and
// "a/" gives "a".
std::string parent_of(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return "";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

bool dir_exists(const std::string& path) {
    struct stat st;
    // stat follows symlinks, so a link to a directory counts as a directory here; file_exists
    // likewise accepts a link to a regular file.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// mkdir -p; returns 0 or an errno.
int make_dirs(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (dir_exists(path)) return 0;
    std::string parent = parent_of(path);
    // parent != path stops the recursion at "/", whose parent is itself.
    if (!parent.empty() && parent != path && !dir_exists(parent)) {
        if (int e = make_dirs(parent)) return e;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        // Another thread or process may create the directory between the check and mkdir; that
        // counts as success only if a directory really exists now.
        if (errno == EEXIST && dir_exists(path)) return 0;
        return errno;
    }
    return 0;
}

mode_t process_umask() {
    // Linux reports the umask as an octal "Umask:" field here, which can be read without changing
    // the mask.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    // Without that field, umask can only be read by setting it, so the mask is 022 for a moment
    // before the old value is put back.
    mode_t m = ::umask(022);  // fallback: read and restore
    ::umask(m);
    return m;
}

}  // namespace

// write may accept fewer bytes than asked, so the loop drops what was written and retries until
// nothing is left; EINTR retries, any other failure returns errno, and 0 means everything was
// written.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

Status create_dir_all(const std::string& path) {
    if (int e = make_dirs(path)) return error::fail(io_error(e));
    return {};
}

Status ensure_dir(const std::string& path) {
    if (dir_exists(path)) return {};
    // Unlike create_dir_all, this adds context naming the path to the error.
    if (int e = make_dirs(path))
        return error::fail(error::extend_err(io_error(e), "could not create directory `" + path + "`"));
    return {};
}

// HOME wins when it is set and non-empty; otherwise the password entry for the real user ID is
// used. Bytes that are not valid UTF-8 become U+FFFD rather than causing a failure.
Result<std::string> get_home_path() {
    const char* home = std::getenv("HOME");
    std::string h;
    if (home && *home) {
        h = home;
    } else if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        h = pw->pw_dir;
    } else {
        return error::fail(KrelError::from_message("could not determine home directory"));
    }
    return text::to_lossy(h);
}

Result<std::string> read_file_to_string(const std::string& path) {
    const std::string ctx = "could not read file `" + path + "`";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error::fail(error::extend_err(io_error(errno), ctx));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried; on any other error errno is saved before close,
            // which could overwrite it.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return error::fail(error::extend_err(io_error(e), ctx));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Validity is checked once over the whole buffer, because a multi-byte sequence can straddle
    // two reads.
    if (!is_valid_utf8(out))
        return error::fail(error::extend_err(KrelError::from_message("stream did not contain valid UTF-8"), ctx));
    return out;
}

Status write_string_to_file(const std::string& path, std::string_view contents, FileMode mode) {
    std::string parent = parent_of(path);
    if (!parent.empty() && !dir_exists(parent)) {
        if (int e = make_dirs(parent))
            return error::fail(error::extend_err(io_error(e), "could not create parent directory for `" + path + "`"));
    }
    const std::string ctx = "could not write file `" + path + "`";
    // Any mode other than Normal gives 0600. Normal keeps an existing file's permission bits, or
    // for a new file uses 0666 minus the umask, the bits open would give; for example, umask 022
    // gives 0644.
    mode_t perm = 0600;
    if (mode == FileMode::Normal) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            perm = st.st_mode & 07777;
        else
            perm = 0666 & ~process_umask();
    }
    std::string dir = parent.empty() ? "." : parent;
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // The temporary sits in the target's own directory so rename stays on one file system and
    // replaces the target in one step; for example, "dir/a.json" uses "dir/.a.json.tmp-XXXXXX".
    std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return error::fail(error::extend_err(io_error(errno), ctx));
    // Every failure after the temporary exists closes and removes it, so no partial file is left
    // behind.
    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(name.data());
        return error::fail(error::extend_err(io_error(e), ctx));
    };
    if (int e = write_all(fd, contents)) return abandon(e);
    // Permissions are set before the rename, so the target never appears with mkostemp's 0600 when
    // another mode was chosen.
    if (::fchmod(fd, perm) != 0) return abandon(errno);
    // Syncing before the rename puts the data on disk before the name points at it; otherwise a
    // crash could leave a renamed but empty target.
    if (::fsync(fd) != 0) return abandon(errno);
    // close can report a delayed write error, so its result is checked too; the descriptor is gone
    // by then, so only the file is removed.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(name.data());
        return error::fail(error::extend_err(io_error(e), ctx));
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(name.data());
        return error::fail(error::extend_err(io_error(e), ctx));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If opening or syncing the directory fails, that is ignored, since the new content is already
    // in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return error::fail(error::extend_err(io_error(errno), "could not read directory `" + path + "`"));
    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on error; clearing errno first is how the two
        // are told apart.
        errno = 0;
        struct dirent* ent = ::readdir(d);
        if (!ent) {
            if (errno != 0) {
                int e = errno;
                ::closedir(d);
                return error::fail(error::extend_err(io_error(e), "could not read directory entry in `" + path + "`"));
            }
            break;
        }
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        if (!is_valid_utf8(n)) continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    // Byte-wise order, so the result does not depend on the order in which the file system returns
    // entries.
    std::stable_sort(names.begin(), names.end());
    return names;
}

}  // namespace quorral_utils::fs
