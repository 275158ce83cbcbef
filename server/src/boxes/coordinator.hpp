// The box coordinator: keeps this device's boxes in line with the backend's
// list. Boxes of kind "local" get an in-process agent, boxes of kind "vm" a
// QEMU virtual machine; whatever belongs to an unlisted box is torn down.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "boxes/vm.hpp"
#include "domains/task.hpp"

namespace vantelle_server {
struct AppData;
}
namespace vantelle_server::vm {
struct VmRegistry;
}
namespace vantelle_server::box_ssh {
struct SshTunnels;
}

namespace vantelle_server::boxes {

// The process-wide box state: the agent tasks (AGENTS), the VMs and the SSH bridges.
struct BoxesShared {
    std::mutex agents_mutex;
    std::map<std::string, domains::AbortHandle> agents;  // AGENTS
    std::shared_ptr<vm::VmRegistry> vms;
    std::shared_ptr<box_ssh::SshTunnels> ssh;
    // Length of one second of the coordinator's waits (tests shorten it).
    std::chrono::milliseconds second{1000};

    BoxesShared();
    bool has_agent(const std::string& id);
};

// Created empty on first use.
BoxesShared& shared();

struct LocalBox {
    std::string id;
    std::string kind;    // "vm" or "local"
    std::string status;  // "creating" when the backend gave none
    // The VM shape with its defaults, or why the record cannot give one.
    std::expected<vm::VmSpec, std::string> spec;
};

// The boxes of a box-list answer that belong to `device_id`; none when the
// answer has no "boxes" array. Boxes with an id that is not
// `[A-Za-z0-9_-]+` are left out (the id reaches paths and option strings).
std::optional<std::vector<LocalBox>> select_boxes(const nlohmann::json& doc, std::string_view device_id);

boost::asio::awaitable<std::optional<std::vector<LocalBox>>> fetch_local_boxes(std::string backend_base,
                                                                               std::string token,
                                                                               std::string device_id);
boost::asio::awaitable<std::optional<std::string>> fetch_agent_token(std::string backend_base, std::string token,
                                                                     std::string box_id, std::string device_id);

// One pass; returns how many coordinator seconds to wait before the next. The
// agents of local boxes are started on `agents` (the server's I/O context).
boost::asio::awaitable<unsigned> coordinator_tick(std::shared_ptr<AppData> app, boost::asio::any_io_executor agents);
boost::asio::awaitable<void> run_coordinator(std::shared_ptr<AppData> app, boost::asio::any_io_executor agents);
// Starts the coordinator as a detached task; returns at once.
void spawn(const boost::asio::any_io_executor& ex, std::shared_ptr<AppData> app);

}  // namespace vantelle_server::boxes
