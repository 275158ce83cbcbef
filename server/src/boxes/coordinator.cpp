/*
 * Keeps the box agents and VMs of this device in line with the backend's box list. A coordinator
 * loop on its own strand runs one tick and then sleeps for the number of seconds the tick returns.
 * Each tick fetches the list with the web session cookie, stops the agents of boxes no longer
 * listed and has the VM registry reconcile. It then starts an agent for each new local box and
 * converges each VM box, both after fetching a per-box agent token. agents_mutex guards the agents
 * map in the shared singleton.
 */
#include "boxes/coordinator.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "backend/backend.hpp"
#include "boxes/agent_link.hpp"
#include "boxes/ssh_bridge.hpp"
#include "boxes/vm_runtime.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/net/http.hpp"
#include "state/shared.hpp"

namespace vantelle_server::boxes {

namespace asio = boost::asio;
namespace qhttp = quorral_utils::http;
constexpr const char* LOG = "vantelle_server::boxes";
// Time limit of every backend request made here.
constexpr std::chrono::seconds BOX_REQUEST_TIMEOUT{15};

BoxesShared::BoxesShared() : vms(std::make_shared<vm::VmRegistry>()), ssh(std::make_shared<box_ssh::SshTunnels>()) {}

BoxesShared& shared() {
    // Never destroyed: its task handles may outlive the io_context at exit.
    static auto* instance = new BoxesShared();
    return *instance;
}

// Locks agents_mutex for the lookup.
bool BoxesShared::has_agent(const std::string& id) {
    std::lock_guard lock(agents_mutex);
    return agents.contains(id);
}

namespace {

// Returns the fallback when the key is missing or its value is not a string.
std::string text_member(const nlohmann::json& obj, const char* key, std::string fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

asio::awaitable<std::optional<qhttp::Response>> box_get(std::string url, std::string token) {
    qhttp::Request req;
    req.url = std::move(url);
    req.headers = {{"cookie", "vtl_web=" + token}};
    req.timeout = BOX_REQUEST_TIMEOUT;
    auto res = co_await qhttp::request(std::move(req));
    // A transport failure, a non-2xx status and a body read error all become nullopt, so callers
    // cannot tell them apart.
    if (!res || res->status < 200 || res->status > 299 || res->body_error) co_return std::nullopt;
    co_return std::move(*res);
}

}  // namespace

// Returns nullopt only when the document has the wrong shape. An entry is skipped when it is not
// an object, belongs to another device, has a kind other than vm or local, or has an invalid id. A
// box without a status counts as "creating".
std::optional<std::vector<LocalBox>> select_boxes(const nlohmann::json& doc, std::string_view device_id) {
    if (!doc.is_object()) return std::nullopt;
    auto list = doc.find("boxes");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    std::vector<LocalBox> out;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto kind = text_member(e, "kind", "");
        auto dev = e.find("device_id");
        if (dev == e.end() || !dev->is_string() || dev->get<std::string>() != device_id) continue;
        if (kind != "vm" && kind != "local") continue;
        auto id = text_member(e, "id", "");
        if (!vm::valid_box_id(id)) {
            QU_LOG_WARN(LOG, "box coordinator: ignoring a box with an unusable id");
            continue;
        }
        out.push_back(LocalBox{id, kind, text_member(e, "status", "creating"), vm::vm_spec_from_box(e)});
    }
    return out;
}

asio::awaitable<std::optional<std::vector<LocalBox>>> fetch_local_boxes(std::string backend_base, std::string token,
                                                                        std::string device_id) {
    auto res = co_await box_get(backend_base + "/api/boxes", token);
    if (!res) co_return std::nullopt;
    // Parsed with exceptions off, so invalid JSON gives nullopt.
    auto doc = nlohmann::json::parse(res->body, nullptr, false);
    if (doc.is_discarded()) co_return std::nullopt;
    co_return select_boxes(doc, device_id);
}

asio::awaitable<std::optional<std::string>> fetch_agent_token(std::string backend_base, std::string token,
                                                              std::string box_id, std::string device_id) {
    // Both the box id and the device id go through path_segment, the device id inside the query.
    auto res = co_await box_get(fmt::format("{}/api/web/boxes/{}/agent-token?device_id={}", backend_base,
                                            backend::path_segment(box_id), backend::path_segment(device_id)),
                                token);
    if (!res) co_return std::nullopt;
    auto doc = nlohmann::json::parse(res->body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) co_return std::nullopt;
    auto it = doc.find("token");
    if (it == doc.end() || !it->is_string()) co_return std::nullopt;
    co_return it->get<std::string>();
}

// Returns the seconds to wait before the next tick: 5 when there is no session token or no device
// id is set, 15 otherwise.
asio::awaitable<unsigned> coordinator_tick(std::shared_ptr<AppData> app, asio::any_io_executor agents) {
    auto& boxes = shared();
    // The VM registry gets the app's blocking pool on the first tick that finds it unset.
    if (!boxes.vms->pool) boxes.vms->pool = app->blocking_pool;
    auto token = app->web_session_token ? app->web_session_token() : std::nullopt;
    std::string device_id;
    {
        // The state read handle is released at the end of this block, before any network wait.
        auto st = co_await app->state->read();
        device_id = st->settings.boxes_device_id.value_or("");
    }
    if (!token || device_id.empty()) co_return 5;
    auto base = boxes.vms->backend();
    auto list = co_await fetch_local_boxes(base, *token, device_id);
    if (!list) {
        QU_LOG_DEBUG(LOG, "box coordinator: box-list fetch failed; skipping reconcile this tick");
        co_return 15;
    }
    std::vector<std::string> listed;
    for (const auto& b : *list) listed.push_back(b.id);

    {
        // Stops the agents whose box left the list while holding the lock; erase returns the next
        // iterator.
        std::lock_guard lock(boxes.agents_mutex);
        for (auto it = boxes.agents.begin(); it != boxes.agents.end();) {
            if (std::find(listed.begin(), listed.end(), it->first) != listed.end()) {
                ++it;
                continue;
            }
            it->second.abort();
            QU_LOG_INFO(LOG, "box-agent: stopped for removed box {}", it->first);
            it = boxes.agents.erase(it);
        }
    }
    // The VM registry reconciles against the same id list, local boxes included.
    vm::reconcile(*boxes.vms, listed);

    for (const auto& b : *list) {
        if (b.kind == "local") {
            // A box that already has an agent keeps it, and only new boxes fetch a token.
            if (boxes.has_agent(b.id)) continue;
            auto agent_token = co_await fetch_agent_token(base, *token, b.id, device_id);
            if (!agent_token) {
                QU_LOG_WARN(LOG, "box-agent: no agent token for {}", b.id);
                continue;
            }
            // agents is the executor handed to run_coordinator, and spawn puts each agent on a
            // strand of its own.
            auto handle = box_agent::spawn(agents, b.id, *agent_token);
            // The lock is held only for the insert and never across an await.
            std::lock_guard lock(boxes.agents_mutex);
            boxes.agents[b.id] = std::move(handle);
        } else {
            // VM boxes fetch a token on every tick and pass it to converge along with the box
            // status.
            auto agent_token = co_await fetch_agent_token(base, *token, b.id, device_id);
            if (!agent_token) continue;
            co_await vm::converge(boxes.vms, b.id, b.status, *token, *agent_token, b.spec);
        }
    }
    co_return 15;
}

asio::awaitable<void> run_coordinator(std::shared_ptr<AppData> app, asio::any_io_executor agents) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        unsigned wait = 15;
        // A tick that throws is logged and followed by the default 15-second wait, so the loop
        // goes on.
        try {
            wait = co_await coordinator_tick(app, agents);
        } catch (const std::exception& e) {
            QU_LOG_ERROR(LOG, "box coordinator: tick failed: {}", e.what());
        }
        // shared().second sets how long each of the waited seconds lasts.
        timer.expires_after(shared().second * wait);
        // With as_tuple, a cancelled wait returns an error code instead of throwing.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void spawn(const asio::any_io_executor& ex, std::shared_ptr<AppData> app) {
    // The coordinator runs on a strand, while the plain executor is handed on so that the agents
    // can build their own strands.
    asio::co_spawn(asio::make_strand(ex), run_coordinator(std::move(app), ex), asio::detached);
}

}  // namespace vantelle_server::boxes
