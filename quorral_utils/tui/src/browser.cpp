/*
 * Opens http and https links with the desktop's default handler. Before anything runs, the string
 * is checked to have a web scheme, a host, and no spaces or control bytes. The link is then passed
 * to xdg-open, spawned with all three standard streams on /dev/null so it cannot write over the
 * terminal UI. A detached thread waits for the child, and the caller returns at once.
 */
#include "quorral_utils/tui/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "quorral_utils/core/fs.hpp"

extern char** environ;

namespace quorral_utils::tui::browser {

namespace {
// Only s is lowercased (ASCII A to Z), so prefix must already be lowercase.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}
}  // namespace

bool is_web_url(std::string_view url) {
    std::size_t rest = 0;
    if (starts_with_nocase(url, "https://"))
        rest = 8;
    else if (starts_with_nocase(url, "http://"))
        rest = 7;
    else
        return false;
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return false;  // no host
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        // This rejects space, control bytes and DEL; bytes of 0x80 and above pass, so UTF-8 text
        // is accepted.
        if (b <= 0x20 || b == 0x7f) return false;
    }
    return true;
}

error::Status open_url(std::string_view url) {
    // Since a valid URL starts with its scheme, xdg-open never receives an argument that begins
    // with a dash.
    if (!is_web_url(url)) return error::fail(error::KrelError::from_message("only http and https links can be opened"));
    std::string arg(url);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns its error code instead of setting errno, so rc itself is converted.
        error::KrelError e = fs::io_error(rc);
        e.extend("could not start xdg-open");
        return error::fail(std::move(e));
    }
    // Reaped beside the UI: xdg-open may wait for the browser it starts.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

}  // namespace quorral_utils::tui::browser
