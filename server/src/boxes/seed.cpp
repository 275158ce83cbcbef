/*
 * Builds the cloud-init seed for a new box. The agent's WebSocket and download URLs are derived
 * from the backend URL and checked to hold only characters that stay inside single-quoted shell
 * words. They are then rendered into a #cloud-config user-data that installs a desktop, downloads
 * the agent and runs it as a systemd service. write_seed puts user-data and meta-data in a private
 * cidata folder and packs it with xorriso into seed.iso labelled "cidata", the volume name
 * cloud-init's NoCloud source reads. Files and folders holding the token are kept at 0600 and
 * 0700.
 */
#include "boxes/seed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include <quorral_utils/core/fs.hpp>

#include "boxes/agent_reply.hpp"
#include "boxes/spawn.hpp"

namespace vantelle_server::vm {

namespace {

constexpr std::string_view driver_install_url = "https://cua.ai/driver/install.sh";

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Keeps RFC 3986 unreserved bytes and writes every other byte, including each byte of a multibyte
// character, as %XX in upper case. For example, "a b/c" becomes "a%20b%2Fc".
std::string percent_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Characters a URL may carry into the seed: RFC 3986 unreserved and delimiters
// and "%", but no quote, blank or backslash that could leave a shell word.
bool url_chars_ok(std::string_view s) {
    constexpr std::string_view extra = "-._~:/?[]@!$&()*+,;=%";
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    // An empty URL is rejected as well.
    return !s.empty();
}

bool token_chars_ok(std::string_view s) {
    // Letters, digits and "-._~+/=" cover base64 and URL-safe base64 tokens. An empty token is
    // rejected.
    constexpr std::string_view extra = "-._~+/=";
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return !s.empty();
}

std::expected<void, std::string> write_secret_file(const std::string& path, std::string_view data) {
    // O_NOFOLLOW makes the open fail when the final path component is a symbolic link, and O_TRUNC
    // drops any earlier content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(box_agent::os_error_text(errno));
    // An older file may have been made with a wider mode.
    ::fchmod(fd, 0600);
    // write_all returns a nonzero error number on failure. The descriptor is closed before that
    // error is returned.
    if (int e = quorral_utils::fs::write_all(fd, data)) {
        ::close(fd);
        return std::unexpected(box_agent::os_error_text(e));
    }
    // close can report a late write error, so its result is checked too.
    if (::close(fd) != 0) return std::unexpected(box_agent::os_error_text(errno));
    return {};
}

// Creates dir and its missing parents; the last one is made (or narrowed to) 0700.
std::expected<void, std::string> make_private_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    // An existing directory is accepted here and narrowed to 0700 by the chmod that follows.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(box_agent::os_error_text(errno));
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(box_agent::os_error_text(errno));
    return {};
}

}  // namespace

std::string agent_ws_url(std::string_view backend_url, std::string_view box_id) {
    // The box id is percent-encoded so it stays a single path segment; for example, "a/b" becomes
    // "a%2Fb".
    return fmt::format("{}/api/boxes/{}/agent", without_trailing_slashes(derive_ws_base(backend_url)),
                       percent_encode(box_id));
}

std::string agent_download_url(std::string_view backend_url, VmArch arch) {
    return fmt::format("{}/api/downloads/box-server?arch={}", without_trailing_slashes(backend_url),
                       download_arch(arch));
}

std::expected<void, std::string> check_seed_values(std::string_view ws_url, std::string_view token,
                                                   std::string_view download_url) {
    // The final URLs are checked after derivation and encoding, because those are what land in the
    // seed text.
    if (!url_chars_ok(ws_url) || !url_chars_ok(download_url))
        return std::unexpected("backend URL has characters that cannot go into the seed");
    if (!token_chars_ok(token)) return std::unexpected("agent token has characters that cannot go into the seed");
    return {};
}

std::string seed_user_data(std::string_view ws_url, std::string_view token, std::string_view download_url) {
    // Placeholders {0} (WebSocket URL) and {1} (token) sit in single quotes on the box-server
    // command line, and {2} (download URL) is used by both curl and the wget fallback. The checks
    // above keep these values from closing their quotes. "|| true" keeps a failed driver install
    // or telemetry step from failing its runcmd entry, and vantelle-box is restarted after both
    // steps.
    return fmt::format(
        "#cloud-config\n"
        "ssh_pwauth: true\n"
        "disable_root: false\n"
        "packages:\n"
        "  - openssh-server\n"
        "  - xvfb\n"
        "  - xserver-xorg\n"
        "  - x11-xserver-utils\n"
        "  - xfce4\n"
        "  - dbus-x11\n"
        "  - x11-utils\n"
        "  - xdotool\n"
        "  - wmctrl\n"
        "  - ffmpeg\n"
        "  - curl\n"
        "  - libxi6\n"
        "  - at-spi2-core\n"
        "  - python3-pyatspi\n"
        "write_files:\n"
        "  - path: /usr/local/bin/vantelle-box-start\n"
        "    permissions: '0755'\n"
        "    content: |\n"
        "      #!/bin/sh\n"
        "      Xvfb :0 -screen 0 1280x800x24 -nolisten tcp >/var/log/vantelle-xvfb.log 2>&1 &\n"
        "      sleep 3\n"
        "      DISPLAY=:0 startxfce4 >/var/log/vantelle-xfce4.log 2>&1 &\n"
        "      sleep 3\n"
        "      exec env DISPLAY=:0 /root/.vantelle/box-server --url '{0}' --token '{1}'\n"
        "  - path: /etc/systemd/system/vantelle-box.service\n"
        "    permissions: '0644'\n"
        "    content: |\n"
        "      [Unit]\n"
        "      Description=Vantelle box agent\n"
        "      After=network-online.target\n"
        "      Wants=network-online.target\n"
        "      [Service]\n"
        "      Type=simple\n"
        "      ExecStart=/usr/local/bin/vantelle-box-start\n"
        "      Restart=always\n"
        "      RestartSec=5\n"
        "      [Install]\n"
        "      WantedBy=multi-user.target\n"
        "runcmd:\n"
        "  - systemctl enable --now ssh\n"
        "  - mkdir -p /root/.vantelle\n"
        "  - \"(curl -fsSL -o /root/.vantelle/box-server '{2}' || wget -qO /root/.vantelle/box-server '{2}') && "
        "chmod +x /root/.vantelle/box-server\"\n"
        "  - systemctl daemon-reload\n"
        "  - systemctl enable --now vantelle-box\n"
        "  - \"export HOME=/root; curl -fsSL {3} | bash >/var/log/cua-driver-install.log 2>&1 || true\"\n"
        "  - \"export PATH=\\\"$PATH:/root/.local/bin\\\" && cua-driver telemetry disable || true\"\n"
        "  - systemctl restart vantelle-box\n"
        "final_message: \"vantelle-vm-ready\"\n",
        ws_url, token, download_url, driver_install_url);
}

std::expected<void, std::string> write_seed(std::string_view box_id, std::string_view token, VmArch arch,
                                            std::string_view backend_url, std::string_view path_value) {
    // Everything is validated before anything on disk is touched.
    if (!valid_box_id(box_id)) return std::unexpected("invalid box id");
    auto ws = agent_ws_url(backend_url, box_id);
    auto download = agent_download_url(backend_url, arch);
    if (auto ok = check_seed_values(ws, token, download); !ok) return ok;

    auto dir = seed_dir(box_id);
    auto cidata = dir + "/cidata";
    std::error_code ec;
    // The old cidata is removed first so files from an earlier seed cannot end up in the new ISO.
    // Errors are ignored, for example when it does not exist yet.
    std::filesystem::remove_all(cidata, ec);
    // The parent "seed" folder and the box's own are private: the token lives below them.
    if (auto r = make_private_dir(vm_dir() + "/seed"); !r) return std::unexpected("mkdir cidata: " + r.error());
    if (auto r = make_private_dir(dir); !r) return std::unexpected("mkdir cidata: " + r.error());
    if (auto r = make_private_dir(cidata); !r) return std::unexpected("mkdir cidata: " + r.error());
    // user-data contains the token, so it goes through write_secret_file at 0600.
    if (auto r = write_secret_file(cidata + "/user-data", seed_user_data(ws, token, download)); !r)
        return std::unexpected("write user-data: " + r.error());
    if (auto r = write_secret_file(cidata + "/meta-data", seed_meta_data); !r)
        return std::unexpected("write meta-data: " + r.error());
    auto iso = dir + "/seed.iso";
    // "-V cidata" sets the volume label, and "-J -r" add Joliet and Rock Ridge file names.
    auto run = boxes::run_program(
        "xorriso", {"-as", "mkisofs", "-o", iso, "-V", "cidata", "-J", "-r", "-quiet", cidata}, path_value);
    if (!run) return std::unexpected("xorriso: " + run.error());
    // A program that starts but exits nonzero gets the install hint. Failing to run at all reports
    // run's own error text above.
    if (run->exit_code != 0)
        return std::unexpected(
            "xorriso is required to build the cloud-init seed ISO — install it (`brew install xorriso` on macOS, or "
            "your distro's xorriso package)");
    ::chmod(iso.c_str(), 0600);
    return {};
}

}  // namespace vantelle_server::vm
