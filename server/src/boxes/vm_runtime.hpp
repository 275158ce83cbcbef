// Running box VMs: boot (base image, overlay, seed, QEMU child), liveness,
// stop and destroy, and the status report to the backend. The QEMU children
// and the last applied terminal status live in a `VmRegistry` owned by the
// box state of the app data.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "boxes/vm.hpp"

namespace boost::asio {
class thread_pool;
}

namespace vantelle_server::vm {

// A QEMU child process. It is not killed when the handle goes: children
// outlive the server.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid() const { return pid_; }
    // Asks without waiting; a failed query counts as running.
    bool running();
    // SIGKILL, then wait for the exit (twice, errors ignored).
    void kill_and_wait();

private:
    pid_t pid_;
    bool exited_ = false;
};

struct VmRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Child>> qemu;  // QEMU
    std::map<std::string, std::string> converged;        // CONVERGED: "stopped" or "failed"

    // Where the blocking steps (outside programs, file work) run.
    std::shared_ptr<boost::asio::thread_pool> pool;
    // The distribution's cloud-image server (tests point it at loopback).
    std::string image_server = "https://cloud-images.ubuntu.com";
    std::chrono::seconds download_timeout{600};
    // PATH of every outside program; none: the server's captured PATH.
    std::optional<std::string> path_value;
    // Backend base URL; none: `backend_url()` at each use.
    std::optional<std::string> backend_base;

    std::string path() const;
    std::string backend() const;
    // The child recorded for a box, if any (removed from the map).
    std::shared_ptr<Child> take(const std::string& id);
    std::vector<std::string> ids();
};

using VmResult = std::expected<void, std::string>;

// Starts `program` (looked up on path_value) with stdout/stderr on the given
// descriptors, standard input inherited and no other descriptor passed on.
std::expected<pid_t, std::string> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                              std::string_view path_value, int out_fd, int err_fd);

// The image download URL of the cloud-image server.
std::string base_image_url(std::string_view image_server, VmArch arch);
// MiB of a `qemu-img info --output=json` answer.
std::expected<std::uint64_t, std::string> virtual_size_mb(std::string_view info_json);

boost::asio::awaitable<VmResult> ensure_base_image(std::shared_ptr<VmRegistry> reg, VmArch arch);
VmResult ensure_overlay(const VmRegistry& reg, std::string_view box_id, VmArch arch, std::uint32_t disk_gb);

boost::asio::awaitable<VmResult> boot(std::shared_ptr<VmRegistry> reg, std::string box_id, std::string agent_token,
                                      VmSpec spec);
bool qemu_alive(VmRegistry& reg, const std::string& box_id);
void destroy(VmRegistry& reg, const std::string& box_id);
void reconcile(VmRegistry& reg, const std::vector<std::string>& listed);
boost::asio::awaitable<VmResult> report_status(std::string backend_base, std::string token, std::string box_id,
                                               std::string status, std::optional<std::string> reason);
// Applies the backend's status to the box's VM. `spec` is the VM shape, or
// why the box's record cannot give one (then a boot is refused and reported).
boost::asio::awaitable<void> converge(std::shared_ptr<VmRegistry> reg, std::string box_id, std::string status,
                                      std::string token, std::string agent_token,
                                      std::expected<VmSpec, std::string> spec);

}  // namespace vantelle_server::vm
