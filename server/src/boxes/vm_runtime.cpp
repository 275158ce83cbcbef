/*
 * Boots, watches and tears down one QEMU child per box, driven by `converge` with the status the
 * backend reports. A boot checks the id, QEMU and firmware, creates the directories, downloads the
 * shared base image once, prepares the per-box overlay and seed, and then spawns QEMU with its
 * output in a per-box log. Blocking work runs on the registry's thread pool through `on_pool`. The
 * registry's mutex guards its child map and its record of the last applied "stopped" or "failed",
 * and children are removed from the map before they are killed, so the blocking wait happens
 * outside the lock.
 */
#include "boxes/vm_runtime.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "backend/backend.hpp"
#include "boxes/agent_reply.hpp"
#include "boxes/seed.hpp"
#include "boxes/spawn.hpp"
#include "native/native.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"

namespace vantelle_server::vm {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
namespace stdfs = std::filesystem;
using box_agent::os_error_text;
constexpr const char* LOG = "vantelle_server::vm";
constexpr std::chrono::seconds BOX_REQUEST_TIMEOUT{15};

namespace {

// Runs `f` on the pool's executor and resumes the caller with its result. Capturing `f` by
// reference holds because this coroutine's frame stays alive until the spawned one completes.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        pool.get_executor(), [&f]() -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
}

// create_directories also succeeds when the directory already exists, so a repeated boot gets past
// this step.
VmResult make_dir(const std::string& dir, std::string_view what) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", what, os_error_text(ec.value())));
    return {};
}

// Takes the handle rather than a pid, so a box with no recorded child passes null and nothing
// happens.
void kill_child(const std::shared_ptr<Child>& child) {
    if (child) child->kill_and_wait();
}

}  // namespace

// With WNOHANG, waitpid returns the pid once the child has exited and reaps it. The result is
// cached in exited_ because a reaped pid cannot be asked about again. A return of 0 (still
// running) or -1 (error) both count as running.
bool Child::running() {
    if (exited_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        return false;
    }
    return true;  // still running, or the query failed
}

// Returns at once for a child already seen to exit. Otherwise exited_ is set whatever the waits
// return, so later calls do nothing.
void Child::kill_and_wait() {
    if (exited_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        // Repeats the blocking wait while a signal interrupts it; any other error ends the loop.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    exited_ = true;
}

// Both getters read the override when it is set, so tests can change PATH or the backend without
// the process environment.
std::string VmRegistry::path() const { return path_value ? *path_value : native::path_env(); }
std::string VmRegistry::backend() const { return backend_base ? *backend_base : backend::backend_url(); }

// Moving the child out under the lock lets the caller kill and wait for it after the lock is
// released.
std::shared_ptr<Child> VmRegistry::take(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = qemu.find(id);
    if (it == qemu.end()) return nullptr;
    auto child = std::move(it->second);
    qemu.erase(it);
    return child;
}

// A copy of the keys, so callers such as reconcile can call destroy, which locks the mutex again.
std::vector<std::string> VmRegistry::ids() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [id, child] : qemu) out.push_back(id);
    return out;
}

std::expected<pid_t, std::string> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                              std::string_view path_value, int out_fd, int err_fd) {
    auto exe = boxes::find_program(program, path_value);
    // An empty lookup result is reported as the ENOENT text, the same as a missing file.
    if (exe.empty()) return std::unexpected(os_error_text(ENOENT));
    boxes::ExecVectors vectors(program, args, path_value);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 1 and 2 gives descriptors without close-on-exec, so the log reaches QEMU even
    // though boot opens it with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // The child outlives the server: it must not keep the server's sockets open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawn returns its error code instead of setting errno, so rc itself is turned into the
    // message.
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return pid;
}

std::string base_image_url(std::string_view image_server, VmArch arch) {
    while (!image_server.empty() && image_server.back() == '/') image_server.remove_suffix(1);
    return fmt::format("{}/releases/24.04/release/{}", image_server, base_image_name(arch));
}

std::expected<std::uint64_t, std::string> virtual_size_mb(std::string_view info_json) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(info_json);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("qemu-img info json: {}", e.what()));
    }
    // Accepts a non-negative integer "virtual-size" in bytes. Anything else, including a JSON
    // document that is not an object, is refused.
    auto it = doc.is_object() ? doc.find("virtual-size") : doc.end();
    if (!doc.is_object() || it == doc.end() || !(it->is_number_unsigned() || it->is_number_integer()) ||
        (it->is_number_integer() && it->get<std::int64_t>() < 0))
        return std::unexpected("virtual-size missing");
    // Whole MiB, rounded down: 34359738368 bytes / 1048576 = 32768 MiB.
    return it->get<std::uint64_t>() / 1'048'576;
}

asio::awaitable<VmResult> ensure_base_image(std::shared_ptr<VmRegistry> reg, VmArch arch) {
    auto target = base_image_path(arch);
    struct stat st {};
    // Only existence is checked. Writing to the .part file and renaming it at the end means the
    // target name appears only after a complete, synced download.
    if (::stat(target.c_str(), &st) == 0) co_return VmResult{};
    auto part = fmt::format("{}/{}.part", images_dir(), base_image_name(arch));

    // The image (several hundred MiB) goes to the .part file piece by piece as it arrives.
    int fd = -1;
    std::optional<std::string> file_error;
    qhttp::Request req;
    req.url = base_image_url(reg->image_server, arch);
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(reg->download_timeout);
    // The file is opened only after a 2xx head. For any other status the transfer is stopped and
    // the status check below reports it.
    req.on_head = [&](const qhttp::Response& head) -> quorral_utils::error::Status {
        if (head.status < 200 || head.status > 299) return quorral_utils::error::fail({});
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            file_error = "write base: " + os_error_text(errno);
            return quorral_utils::error::fail({});
        }
        return {};
    };
    req.body_sink = [&](std::string_view piece) -> quorral_utils::error::Status {
        if (quorral_utils::fs::write_all(fd, piece) != 0) {
            file_error = "write base: " + os_error_text(errno);
            return quorral_utils::error::fail({});
        }
        return {};
    };
    auto res = co_await qhttp::request(std::move(req));
    auto close_fd = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    // Each failure path closes the descriptor but leaves the .part file. The next download
    // truncates it when opened.
    if (!res) {
        close_fd();
        co_return std::unexpected(fmt::format("download: {}", res.error().message_or_placeholder()));
    }
    if (res->status < 200 || res->status > 299) {
        close_fd();
        co_return std::unexpected(fmt::format("download HTTP {}", qhttp::status_text(res->status)));
    }
    if (file_error) {
        close_fd();
        co_return std::unexpected(*file_error);
    }
    if (res->body_error) {
        close_fd();
        co_return std::unexpected(fmt::format("download: {}", res->body_error->message_or_placeholder()));
    }
    // No descriptor means the head callback never ran, so no body was saved.
    if (fd < 0) co_return std::unexpected("write base: no body");
    if (::fsync(fd) != 0) {
        int e = errno;
        close_fd();
        co_return std::unexpected("write base: " + os_error_text(e));
    }
    // After a failed close the descriptor is released anyway, so it is only forgotten, not closed
    // again.
    if (::close(fd) != 0) {
        fd = -1;
        co_return std::unexpected("write base: " + os_error_text(errno));
    }
    fd = -1;
    if (::rename(part.c_str(), target.c_str()) != 0) co_return std::unexpected("rename base: " + os_error_text(errno));
    co_return VmResult{};
}

VmResult ensure_overlay(const VmRegistry& reg, std::string_view box_id, VmArch arch, std::uint32_t disk_gb) {
    auto overlay = overlay_path(box_id);
    auto path = reg.path();
    struct stat st {};
    // The overlay is created only when missing, so an existing disk and its contents are kept
    // across boots.
    if (::stat(overlay.c_str(), &st) != 0) {
        auto run = boxes::run_program(
            "qemu-img", {"create", "-f", "qcow2", "-b", base_image_path(arch), "-F", "qcow2", overlay}, path);
        if (!run) return std::unexpected("qemu-img: " + run.error());
        if (run->exit_code != 0) return std::unexpected("qemu-img create failed");
    }
    auto info = boxes::run_program("qemu-img", {"info", "--output=json", overlay}, path, true);
    if (!info) return std::unexpected("qemu-img info: " + info.error());
    if (info->exit_code != 0) return std::unexpected("qemu-img info failed");
    auto size_mb = virtual_size_mb(info->output);
    if (!size_mb) return std::unexpected(size_mb.error());
    // The overlay only grows. With disk_gb 40 and a 32768 MiB image, 40960 > 32768 gives "qemu-img
    // resize overlay 40G". With disk_gb 32 nothing happens, and a smaller disk_gb never shrinks
    // it.
    if (std::uint64_t(disk_gb) * 1024 > *size_mb) {
        auto run = boxes::run_program("qemu-img", {"resize", overlay, fmt::format("{}G", disk_gb)}, path);
        if (!run) return std::unexpected("qemu-img resize: " + run.error());
        if (run->exit_code != 0) return std::unexpected("qemu-img resize failed");
    }
    return {};
}

asio::awaitable<VmResult> boot(std::shared_ptr<VmRegistry> reg, std::string box_id, std::string agent_token,
                               VmSpec spec) {
    // The id becomes file names and QEMU option text.
    if (!valid_box_id(box_id)) co_return std::unexpected("invalid box id");
    auto arch = arch_of(spec.arch);
    std::string program(qemu_program(arch));
    auto path = reg->path();

    // Runs `--version` first so a missing QEMU is reported before any directory or download work.
    auto probe = co_await on_pool(*reg->pool, [&] { return boxes::run_program(program, {"--version"}, path); });
    if (!probe || probe->exit_code != 0)
        co_return std::unexpected(
            fmt::format("{} is not installed — install QEMU (`brew install qemu` on macOS, or "
                        "your distro's qemu-system package)",
                        program));
    auto firmware = first_existing(firmware_search_list(arch));
    if (!firmware)
        co_return std::unexpected(
            arch == VmArch::X86_64
                ? "UEFI firmware (OVMF/edk2) not found — install ovmf (Debian/Ubuntu), edk2-ovmf (Arch), or `brew "
                  "install qemu` (macOS)"
                : "UEFI firmware (AAVMF/edk2-aarch64) not found — install qemu-efi-aarch64 (Debian/Ubuntu), "
                  "edk2-armvirt (Arch), or `brew install qemu` (macOS)");
    auto dir = vm_dir();
    // The base image, overlays and logs each need their directory before the steps below write
    // into it.
    if (auto r = make_dir(dir + "/images", "mkdir"); !r) co_return r;
    if (auto r = make_dir(dir + "/disks", "mkdir"); !r) co_return r;
    if (auto r = make_dir(dir + "/logs", "mkdir logs"); !r) co_return r;

    // The download runs on this coroutine's executor, not the pool. The qemu-img and seed steps
    // below block and go to the pool.
    if (auto r = co_await ensure_base_image(reg, arch); !r) co_return r;
    if (auto r = co_await on_pool(*reg->pool, [&] { return ensure_overlay(*reg, box_id, arch, spec.disk_gb); }); !r)
        co_return r;
    auto backend = reg->backend();
    if (auto r = co_await on_pool(*reg->pool, [&] { return write_seed(box_id, agent_token, arch, backend, path); }); !r)
        co_return r;

    auto log = log_path(box_id);
    // Truncated at each boot, so the log only holds the current run.
    int out_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) co_return std::unexpected("create qemu log: " + os_error_text(errno));
    // The duplicate shares the file offset with out_fd, so stdout and stderr interleave in one
    // file instead of overwriting each other.
    int err_fd = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
    if (err_fd < 0) {
        int e = errno;
        ::close(out_fd);
        co_return std::unexpected("clone qemu log: " + os_error_text(e));
    }
    bool kvm = native_accel_available(arch);
    auto args =
        qemu_args(arch, spec, kvm ? "kvm" : "tcg", *firmware, overlay_path(box_id), seed_dir(box_id) + "/seed.iso");
    // The parent's copies are closed either way; on success the child holds its own.
    auto pid = spawn_child(program, args, path, out_fd, err_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (!pid) co_return std::unexpected(fmt::format("spawn {}: {}", program, pid.error()));
    {
        std::lock_guard lock(reg->mutex);
        // A child recorded before is dropped from the map, not killed.
        reg->qemu[box_id] = std::make_shared<Child>(*pid);
        // A new boot starts a new run: a later "stopped" must apply to it.
        reg->converged.erase(box_id);
    }
    QU_LOG_INFO(LOG, "vm: booted qemu ({}) for {} (log: {})", spec.arch, box_id, log);
    co_return VmResult{};
}

// A child found dead is dropped here, so the next converge with "ready" or "creating" boots again.
bool qemu_alive(VmRegistry& reg, const std::string& box_id) {
    std::lock_guard lock(reg.mutex);
    auto it = reg.qemu.find(box_id);
    if (it == reg.qemu.end()) return false;
    if (it->second->running()) return true;
    reg.qemu.erase(it);
    return false;
}

// The child is killed outside the lock (take, then kill_child). The overlay is removed only for an
// id that passes valid_box_id because the id becomes part of its path. A removal error is ignored
// and the shared base image is kept.
void destroy(VmRegistry& reg, const std::string& box_id) {
    kill_child(reg.take(box_id));
    std::error_code ec;
    if (valid_box_id(box_id)) stdfs::remove(overlay_path(box_id), ec);
    {
        std::lock_guard lock(reg.mutex);
        reg.converged.erase(box_id);
    }
    QU_LOG_INFO(LOG, "vm: destroyed {}", box_id);
}

// Every box with a recorded child that is absent from `listed` is destroyed. Boxes in `listed`
// with no child are left alone.
void reconcile(VmRegistry& reg, const std::vector<std::string>& listed) {
    for (const auto& id : reg.ids())
        if (std::find(listed.begin(), listed.end(), id) == listed.end()) destroy(reg, id);
}

asio::awaitable<VmResult> report_status(std::string backend_base, std::string token, std::string box_id,
                                        std::string status, std::optional<std::string> reason) {
    nlohmann::json body = nlohmann::json::object();
    if (reason) body["reason"] = *reason;
    body["status"] = status;
    qhttp::Request req;
    req.method = qhttp::Method::Post;
    // The id is passed through path_segment before it goes into the URL path.
    req.url = fmt::format("{}/api/web/boxes/{}/vm/status", backend_base, backend::path_segment(box_id));
    req.headers = {{"cookie", "vtl_web=" + token}, {"content-type", "application/json"}};
    req.body = body.dump();
    req.timeout = BOX_REQUEST_TIMEOUT;
    auto res = co_await qhttp::request(std::move(req));
    // A transport failure and a non-2xx answer both become an error text. converge discards it.
    if (!res) co_return std::unexpected(fmt::format("report status: {}", res.error().message_or_placeholder()));
    if (res->status < 200 || res->status > 299)
        co_return std::unexpected(fmt::format("report status HTTP {}", qhttp::status_text(res->status)));
    co_return VmResult{};
}

asio::awaitable<void> converge(std::shared_ptr<VmRegistry> reg, std::string box_id, std::string status,
                               std::string token, std::string agent_token, std::expected<VmSpec, std::string> spec) {
    // Boots only when no live child is recorded. A spec error skips the boot and goes to the
    // failure report, which carries that error as its reason.
    if (status == "ready" || status == "creating") {
        if (qemu_alive(*reg, box_id)) co_return;
        VmResult booted = std::unexpected(spec ? std::string() : spec.error());
        if (spec) booted = co_await boot(reg, box_id, agent_token, *spec);
        if (booted) co_return;
        QU_LOG_ERROR(LOG, "vm: boot failed for {}: {}", box_id, booted.error());
        (void)co_await report_status(reg->backend(), token, box_id, "failed", booted.error());
    } else if (status == "stopped") {
        {
            std::lock_guard lock(reg->mutex);
            auto it = reg->converged.find(box_id);
            if (it != reg->converged.end() && it->second == "stopped") co_return;
        }
        kill_child(reg->take(box_id));
        std::lock_guard lock(reg->mutex);
        reg->converged[box_id] = "stopped";
    } else if (status == "failed") {
        kill_child(reg->take(box_id));
        std::lock_guard lock(reg->mutex);
        reg->converged[box_id] = "failed";
    }
}

}  // namespace vantelle_server::vm
