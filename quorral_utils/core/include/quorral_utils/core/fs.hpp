// File helpers: presence checks, directories, whole-file reads and atomic writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::fs {

using error::Result;
using error::Status;

// Permission of a newly written file.
enum class FileMode {
    Normal,  // 0666 reduced by the umask (an existing file keeps its own mode)
    Secret,  // 0600, always
};

bool dir_exists(const std::string& path);
bool file_exists(const std::string& path);
Status ensure_dir(const std::string& path);
// Like ensure_dir, with the bare I/O error (no context).
Status create_dir_all(const std::string& path);
Result<std::string> get_home_path();
Result<std::string> read_file_to_string(const std::string& path);
// Creates missing parents, then replaces the file atomically: temporary file in
// the same directory, flushed to disk, renamed over the target.
Status write_string_to_file(const std::string& path, std::string_view contents, FileMode mode = FileMode::Normal);
// Writes every byte to fd, retrying short writes and EINTR: 0, or the errno of
// the write that failed.
int write_all(int fd, std::string_view data);
// Entry names sorted in ascending byte order; names that are not UTF-8 are skipped.
Result<std::vector<std::string>> list_dir(const std::string& path);

// "{strerror} (os error {n})", code General, no location.
error::KrelError io_error(int errnum);
// The parent directory of a path as text ("" when there is none).
std::string parent_of(const std::string& path);
// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace quorral_utils::fs
