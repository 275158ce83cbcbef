// The box coordinator in the native test host, the whole start-up sequence:
// the backend lists boxes for this device, the host boots the VM through a
// stand-in QEMU on its PATH, reports the box it cannot boot, connects the
// local box's agent, and tears everything down once the boxes are unlisted.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "box_fixture.hpp"
#include "boxes/vm_runtime.hpp"
#include "native_host/native_host.hpp"
#include "support/peers.hpp"

namespace vm = vantelle_server::vm;
using namespace box_test;
using nlohmann::json;

namespace {

// Kills the stand-in QEMU should the test stop before the host tears it down.
struct KillOnExit {
    std::string pid_file;
    ~KillOnExit() {
        auto text = test_support::read_all(pid_file);
        if (text.empty()) return;
        // Only while that process id is still the stand-in's sleep.
        auto cmdline = test_support::read_all("/proc/" + std::to_string(std::stol(text)) + "/cmdline");
        if (cmdline.starts_with(std::string("sleep") + '\0')) ::kill(pid_t(std::stol(text)), SIGKILL);
    }
};

pid_t read_pid(const std::string& file) {
    auto text = test_support::read_all(file);
    return text.find('\n') == std::string::npos ? -1 : pid_t(std::stol(text));
}

TEST(BoxesInNativeHost, BootsReportsAndTearsDownWhatTheBackendLists) {
    test_support::BackendStandIn backend;
    test_support::TempHome home;  // the host's HOME, and this process's for the VM paths
    auto bin = home.path() + "/bin";
    auto path = make_fake_qemu(bin);
    make_base_image();
    KillOnExit guard{bin + "/pid"};
    test_support::write_all(home.path() + "/.vantelle/state.json",
                            R"({"settings":{"custom_rpc_url":"http://127.0.0.1:9","boxes_device_id":"dev-1"}})");
    auto session = home.path() + "/web-session.json";
    test_support::write_all(session, R"({"token":"S1","address":"0xAbC","auth_mode":"external"})");
    auto configure = [&](const json& c) {
        auto r = test_support::http(backend.port(), "POST", "/__control/boxes", c.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
    };
    configure({{"boxes",
                {{{"id", "vm-1"},
                  {"kind", "vm"},
                  {"device_id", "dev-1"},
                  {"vm_cpu", 1},
                  {"vm_memory_mb", 256},
                  {"vm_disk_gb", 1}},
                 {{"id", "big"}, {"kind", "vm"}, {"device_id", "dev-1"}, {"vm_cpu", 4294967296ull}},
                 {{"id", "loc-1"}, {"kind", "local"}, {"device_id", "dev-1"}},
                 {{"id", "elsewhere"}, {"kind", "vm"}, {"device_id", "dev-2"}}}},
               {"tokens", {{"vm-1", "tok-vm"}, {"big", "tok-big"}, {"loc-1", "tok-loc"}, {"elsewhere", "x"}}}});

    // A coordinator second of 40 ms: a tick every 0.6 s.
    test_support::NativeHost host(
        home.path(), {"--session-file", session, "--box-second-ms", "40"},
        {{"VANTELLE_BACKEND_URL", backend.url()}, {"VANTELLE_NATIVE_BACKEND", backend.url()}, {"PATH", path}});

    ASSERT_TRUE(wait_until([&] { return read_pid(bin + "/pid") > 0; }, std::chrono::seconds(20)));
    pid_t qemu = read_pid(bin + "/pid");
    auto dir = home.path() + "/.vantelle/vm";
    auto expected = x86_boot_args(dir, "vm-1", "1", "256");
    EXPECT_EQ(lines_of(test_support::read_all(bin + "/args")), expected);
    EXPECT_NE(test_support::read_all(dir + "/seed/vm-1/cidata/user-data").find("--token 'tok-vm'"), std::string::npos);

    // The box it cannot boot is reported failed, with the reason; the other device's box is left alone.
    json reports;
    ASSERT_TRUE(wait_until([&] {
        reports = test_support::http(backend.port(), "GET", "/__control/boxes").json()["reports"];
        return !reports.empty();
    }));
    EXPECT_EQ(reports[0]["id"], "big");
    EXPECT_EQ(reports[0]["body"], R"({"reason":"vm_cpu out of range: 4294967296","status":"failed"})");
    bool list_with_session = false;
    for (const auto& r : backend.requests()) {
        auto p = r["path"].get<std::string>();
        EXPECT_EQ(p.find("elsewhere"), std::string::npos) << p;
        if (p == "/api/boxes" && r["headers"]["cookie"] == "vtl_web=S1") list_with_session = true;
    }
    EXPECT_TRUE(list_with_session);

    // The local box's agent connects with its own token.
    auto agent = [&] {
        auto all = test_support::http(backend.port(), "GET", "/__control/box_agent").json();
        for (const auto& s : all["sessions"])
            if (s["path"] == "/api/boxes/loc-1/agent") return s;
        return json();
    };
    ASSERT_TRUE(wait_until([&] { return agent().is_object() && agent()["connected"] == true; }));
    EXPECT_EQ(agent()["authorization"], "Bearer vtl-box-tok-loc");

    // Later ticks leave the running VM alone.
    auto ticks = [&] {
        std::size_t n = 0;
        for (const auto& r : backend.requests()) n += r["path"] == "/api/boxes";
        return n;
    };
    auto seen = ticks();
    ASSERT_TRUE(wait_until([&] { return ticks() >= seen + 2; }));
    EXPECT_TRUE(pid_alive(qemu));

    // Unlisted: the VM is stopped with its disk, the agent disconnects.
    configure({{"boxes", json::array()}});
    EXPECT_TRUE(wait_until([&] {
        return !pid_alive(qemu) && !std::filesystem::exists(vm::overlay_path("vm-1")) && agent()["connected"] == false;
    }));
    EXPECT_TRUE(host.process().running());
}

}  // namespace
