// The box coordinator against the stand-in backend: box list, agent tokens,
// VM boots through a stand-in QEMU, the "failed" report, teardown of boxes no
// longer listed, and the device identity route.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "box_fixture.hpp"
#include "boxes/coordinator.hpp"
#include "boxes/vm_runtime.hpp"
#include "state/shared.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"

namespace boxes = vantelle_server::boxes;
namespace vm = vantelle_server::vm;
using namespace box_test;
using nlohmann::json;

namespace {

// Only objects whose kind is exactly "vm" or "local", whose device matches and whose id has no
// comma are kept. Out-of-range cpu or memory values fall back to the defaults of 4 cpus, 4096 MB
// and 32 GB, and status defaults to "creating".
TEST(BoxList, SelectsThisDevicesBoxesOfKnownKinds) {
    json doc = {{"boxes",
                 {{{"id", "v1"}, {"kind", "vm"}, {"device_id", "d"}, {"vm_cpu", -1}, {"vm_memory_mb", 2.5}},
                  {{"id", "l1"}, {"kind", "local"}, {"device_id", "d"}, {"status", "ready"}},
                  {{"id", "o1"}, {"kind", "vm"}, {"device_id", "other"}},
                  {{"id", "c1"}, {"kind", "VM"}, {"device_id", "d"}},
                  {{"id", "a,b"}, {"kind", "vm"}, {"device_id", "d"}},
                  {{"id", "big"}, {"kind", "vm"}, {"device_id", "d"}, {"vm_disk_gb", 4294967296ull}},
                  "not an object"}}};
    auto list = boxes::select_boxes(doc, "d");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, "v1");
    EXPECT_EQ((*list)[0].status, "creating");
    ASSERT_TRUE((*list)[0].spec);
    EXPECT_EQ((*list)[0].spec->cpus, 4u);
    EXPECT_EQ((*list)[0].spec->memory_mb, 4096u);
    EXPECT_EQ((*list)[0].spec->disk_gb, 32u);
    EXPECT_EQ((*list)[1].kind, "local");
    EXPECT_EQ((*list)[1].status, "ready");
    EXPECT_EQ((*list)[2].id, "big");
    // A disk size of 4294967296 (2^32) leaves the box listed but with no spec, so it is not
    // narrowed to 0 by a 32-bit conversion.
    EXPECT_FALSE((*list)[2].spec.has_value());  // refused, not cut to 0
    // A "boxes" value that is not an array, or a missing "boxes" key, makes the whole selection
    // fail.
    EXPECT_FALSE(boxes::select_boxes(json{{"boxes", "x"}}, "d"));
    EXPECT_FALSE(boxes::select_boxes(json::object(), "d"));
}

class Coordinator : public ::testing::Test {
protected:
    // Points the shared VM registry at the backend and at a directory holding the scripted qemu
    // from `make_fake_qemu`, then starts the io_context on its own thread.
    void SetUp() override {
        app = vantelle_server::AppData::make(server.shared(), vantelle_server::ServerMode::Native);
        app->web_session_token = [this] { return token; };
        auto& s = boxes::shared();
        s.vms->backend_base = backend.url();
        s.vms->path_value = make_fake_qemu(server.home() + "/bin");
        make_base_image();
        runner = std::thread([this] { ioc.run(); });
    }
    // Destroys every VM the tests started before stopping the io_context, so no qemu process
    // outlives the fixture.
    void TearDown() override {
        for (const auto& id : boxes::shared().vms->ids()) vm::destroy(*boxes::shared().vms, id);
        ioc.stop();
        runner.join();
    }
    // Runs one coordinator tick on the io_context thread and blocks the test thread on its future,
    // so it must not be called from the runner thread.
    unsigned tick() {
        return boost::asio::co_spawn(ioc, boxes::coordinator_tick(app, ioc.get_executor()), boost::asio::use_future)
            .get();
    }
    void configure(const json& c) {
        auto r = test_support::http(backend.port(), "POST", "/__control/boxes", c.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
    }
    json control() { return test_support::http(backend.port(), "GET", "/__control/boxes").json(); }
    // Filters the backend's recorded requests down to those whose path contains "/boxes".
    json box_requests() {
        json out = json::array();
        for (const auto& r : backend.requests())
            if (r["path"].get<std::string>().find("/boxes") != std::string::npos) out.push_back(r);
        return out;
    }

    test_support::BackendStandIn backend;
    test_support::LocalServer server;
    std::shared_ptr<vantelle_server::AppData> app;
    std::optional<std::string> token;
    boost::asio::io_context ioc;
    // Keeps `ioc.run()` from returning while no work is queued; it is declared after `ioc` so it
    // is built after it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread runner;
};

TEST_F(Coordinator, IdleWithoutSessionOrDeviceId) {
    // Without a web session token the tick does nothing and returns 5.
    EXPECT_EQ(tick(), 5u);
    token = "vtl-w-t";
    EXPECT_EQ(tick(), 5u);  // no device id yet
    EXPECT_TRUE(box_requests().empty());
}

TEST_F(Coordinator, RunsListedBoxesAndTearsDownUnlistedOnes) {
    token = "vtl-w-t";
    server.with_state([](auto& st) { st.settings.boxes_device_id = "dev-1"; });
    configure({{"boxes",
                {{{"id", "vm-1"}, {"kind", "vm"}, {"device_id", "dev-1"}, {"vm_cpu", 1}, {"vm_disk_gb", 1}},
                 {{"id", "loc-1"}, {"kind", "local"}, {"device_id", "dev-1"}},
                 {{"id", "big"}, {"kind", "vm"}, {"device_id", "dev-1"}, {"vm_memory_mb", 4294967297ull}},
                 {{"id", "notoken"}, {"kind", "vm"}, {"device_id", "dev-1"}}}},
               {"tokens", {{"vm-1", "tok-vm"}, {"loc-1", "tok-loc"}, {"big", "tok-big"}}}});
    // With a session and device id the tick returns 15. "notoken" gets no agent token, so it is
    // never booted.
    EXPECT_EQ(tick(), 15u);
    auto& s = boxes::shared();
    EXPECT_TRUE(s.has_agent("loc-1"));
    EXPECT_TRUE(vm::qemu_alive(*s.vms, "vm-1"));
    EXPECT_FALSE(vm::qemu_alive(*s.vms, "notoken"));
    auto user_data = test_support::read_all(vm::seed_dir("vm-1") + "/cidata/user-data");
    // The agent token is passed into the VM's cloud-init user-data as a quoted --token argument.
    EXPECT_NE(user_data.find("--token 'tok-vm'"), std::string::npos);

    auto reqs = box_requests();
    ASSERT_GE(reqs.size(), 4u);
    // The box list is fetched first with the session cookie; token requests follow with the device
    // id in the query.
    EXPECT_EQ(reqs[0]["path"], "/api/boxes");
    EXPECT_EQ(reqs[0]["headers"]["cookie"], "vtl_web=vtl-w-t");
    EXPECT_EQ(reqs[1]["path"], "/api/web/boxes/vm-1/agent-token");
    EXPECT_EQ(reqs[1]["query"], "?device_id=dev-1");
    // The oversized memory is refused and reported; nothing was booted for it.
    auto reports = control()["reports"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["id"], "big");
    // The memory value 4294967297 is over 2^32, so the box is reported as failed with the rejected
    // value in the reason.
    EXPECT_EQ(reports[0]["body"], R"({"reason":"vm_memory_mb out of range: 4294967297","status":"failed"})");
    EXPECT_FALSE(vm::qemu_alive(*s.vms, "big"));

    // A second tick leaves the running VM and the agent alone.
    pid_t pid;
    {
        std::lock_guard lock(s.vms->mutex);
        // Reads the qemu pid under the registry mutex, because the io_context thread can change
        // the map.
        pid = s.vms->qemu.at("vm-1")->pid();
    }
    tick();
    EXPECT_TRUE(pid_alive(pid));

    // Listed for another device now: its agent stops and its VM goes with its disk.
    configure({{"boxes",
                {{{"id", "vm-1"}, {"kind", "vm"}, {"device_id", "dev-2"}},
                 {{"id", "loc-1"}, {"kind", "local"}, {"device_id", "dev-2"}}}}});
    // Once the boxes are listed for dev-2, the coordinator stops the local agent, kills the qemu
    // process and removes the VM's overlay disk.
    tick();
    EXPECT_FALSE(s.has_agent("loc-1"));
    EXPECT_FALSE(pid_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(vm::overlay_path("vm-1")));
}

TEST_F(Coordinator, BootFailureIsReportedWithItsReason) {
    token = "vtl-w-t";
    server.with_state([](auto& st) { st.settings.boxes_device_id = "dev-1"; });
    // Points the VM registry at a directory with no qemu binary, so booting fails at the lookup.
    boxes::shared().vms->path_value = server.home() + "/nothing";
    configure({{"boxes", {{{"id", "vm-2"}, {"kind", "vm"}, {"device_id", "dev-1"}, {"status", "ready"}}}},
               {"tokens", {{"vm-2", "t"}}}});
    tick();
    auto reports = control()["reports"];
    ASSERT_EQ(reports.size(), 1u);
    const std::string expected =
        "{\"reason\":\"qemu-system-x86_64 is not installed \u2014 install QEMU (`brew install qemu` on macOS, or "
        "your distro's qemu-system package)\",\"status\":\"failed\"}";
    EXPECT_EQ(reports[0]["body"], expected);
    // A box still listed as "ready" is tried again on each tick, and each failure is reported
    // again.
    tick();  // tried again while the backend still says "ready"
    EXPECT_EQ(control()["reports"].size(), 2u);
}

TEST_F(Coordinator, FailedListFetchChangesNothing) {
    token = "vtl-w-t";
    server.with_state([](auto& st) { st.settings.boxes_device_id = "dev-1"; });
    configure({{"boxes", {{{"id", "vm-3"}, {"kind", "vm"}, {"device_id", "dev-1"}, {"vm_disk_gb", 1}}}},
               {"tokens", {{"vm-3", "t"}}}});
    tick();
    ASSERT_TRUE(vm::qemu_alive(*boxes::shared().vms, "vm-3"));
    // Makes the list request fail with a 500 status; the running VM must survive and the tick
    // still returns 15.
    backend.add_fault({{"path", "/api/boxes"}, {"status", 500}});
    EXPECT_EQ(tick(), 15u);
    EXPECT_TRUE(vm::qemu_alive(*boxes::shared().vms, "vm-3"));
}

TEST(BoxDevice, IdentityIsCreatedOnceAndNeedsAccess) {
    test_support::LocalServer server;
    auto get = [&] { return test_support::http(server.rest_port(), "GET", "/api/native/boxes/device"); };
    // Without a web session the route answers 401.
    EXPECT_EQ(get().status, 401u);
    server.app().web_session_token = [] { return std::optional<std::string>("vtl-w-t"); };
    auto first = get();
    ASSERT_EQ(first.status, 200u) << first.body;
    std::string id = first.json()["device_id"];
    // 36 characters with '4' at index 14 matches the textual form of a version-4 UUID.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(first.body,
              R"({"arch":"x86_64","device_id":")" + id + R"(","name":"vantelle-linux","platform":"linux"})");
    // A second request returns the stored id instead of creating a new one, and the same id is
    // kept in the settings.
    EXPECT_EQ(get().json()["device_id"], id);
    EXPECT_EQ(server.with_state([](auto& st) { return *st.settings.boxes_device_id; }), id);
}

}  // namespace
