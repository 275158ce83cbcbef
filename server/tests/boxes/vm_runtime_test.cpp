// Box VMs end to end: a stand-in QEMU that records its argument list, the real
// QEMU (TCG) on a tiny image, overlay growth, stop/fail/destroy, and the
// streamed cloud-image download from the stand-in backend.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "box_fixture.hpp"
#include "boxes/vm_runtime.hpp"
#include "support/peers.hpp"

namespace vm = vantelle_server::vm;
using namespace box_test;
using nlohmann::json;
using test_support::read_all;

namespace {

// Each test gets its own home and registry; the registry's two-thread pool runs the async VM work,
// and backend_base is set to a loopback address that no test here needs to answer.
struct VmFixture : ::testing::Test {
    test_support::TempHome home;
    std::shared_ptr<vm::VmRegistry> reg = std::make_shared<vm::VmRegistry>();
    void SetUp() override {
        reg->pool = std::make_shared<boost::asio::thread_pool>(2);
        reg->backend_base = "http://127.0.0.1:9";
    }
    // Destroys every registered VM so no QEMU process or overlay outlives a failed assertion.
    void TearDown() override {
        for (const auto& id : reg->ids()) vm::destroy(*reg, id);
    }
    // Runs the async boot to completion with a fixed agent token.
    vm::VmResult boot(const std::string& id, vm::VmSpec spec) {
        return test_support::run_sync(vm::boot(reg, id, "agent-tok", spec));
    }
    // Reads the overlay's virtual size through qemu-img info; -U lets it read while a running QEMU
    // holds the image lock, and both results are dereferenced unchecked.
    std::uint64_t overlay_mb(const std::string& id) {
        auto info = vantelle_server::boxes::run_program(
            "qemu-img", {"info", "-U", "--output=json", vm::overlay_path(id)}, system_path(), true);
        return *vm::virtual_size_mb(info->output);
    }
    pid_t pid_of(const std::string& id) {
        std::lock_guard lock(reg->mutex);
        // at throws if the id has no QEMU entry; the mutex guards the map against the pool
        // threads.
        return reg->qemu.at(id)->pid();
    }
};

// The spec says arm64 but the expected arguments are x86, since arch_of maps only "aarch64" to the
// Arm build.
TEST_F(VmFixture, StandInQemuGetsTheExactArgumentsAndTheOverlayOnlyGrows) {
    auto bin = home.path() + "/bin";
    reg->path_value = make_fake_qemu(bin);
    make_base_image();
    auto started = std::chrono::steady_clock::now();
    auto r = boot("b-1", vm::VmSpec{"arm64", 2, 512, 1});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(vm::qemu_alive(*reg, "b-1"));
    // The args file appears only once the launched program runs, so it is polled for rather than
    // checked at once.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin + "/args"); }));
    auto alive_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Boot timing goes into the test report and is not asserted.
    RecordProperty("boot_to_alive_ms_standin", std::to_string(alive_ms.count()));

    auto dir = home.path() + "/.vantelle/vm";
    auto expected = x86_boot_args(dir, "b-1", "2", "512");
    EXPECT_EQ(lines_of(read_all(bin + "/args")), expected);
    EXPECT_TRUE(std::filesystem::exists(dir + "/seed/b-1/seed.iso"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/logs/box-b-1.qemu.log"));
    // A 1 GB disk gives a 1024 MB overlay.
    EXPECT_EQ(overlay_mb("b-1"), 1024u);

    // A second boot keeps the overlay: a larger disk grows it, a smaller one changes nothing.
    pid_t first = pid_of("b-1");
    // The second boot replaces the first QEMU in the map; 2 GB grows the overlay to 2048 MB, and
    // asking for 1 GB afterwards leaves it at 2048.
    ASSERT_TRUE(boot("b-1", vm::VmSpec{"x86_64", 1, 256, 2}).has_value());
    EXPECT_EQ(overlay_mb("b-1"), 2048u);
    ASSERT_TRUE(boot("b-1", vm::VmSpec{"x86_64", 1, 256, 1}).has_value());
    EXPECT_EQ(overlay_mb("b-1"), 2048u);
    ::kill(first, SIGKILL);  // dropped from the map without being killed

    // destroy kills the current QEMU and deletes the overlay, but keeps the seed ISO.
    pid_t pid = pid_of("b-1");
    vm::destroy(*reg, "b-1");
    EXPECT_FALSE(pid_alive(pid));
    EXPECT_FALSE(vm::qemu_alive(*reg, "b-1"));
    EXPECT_FALSE(std::filesystem::exists(vm::overlay_path("b-1")));
    EXPECT_TRUE(std::filesystem::exists(dir + "/seed/b-1/seed.iso"));
}

// Creating and ready boot a VM that is not alive and leave a live one untouched; stopped and
// failed kill it; an unknown status does not boot one.
TEST_F(VmFixture, StopKillsOnceAndANewBootClearsTheMark) {
    reg->path_value = make_fake_qemu(home.path() + "/bin");
    make_base_image();
    auto converge = [&](const std::string& status) {
        test_support::run_sync(vm::converge(reg, "b2", status, "web", "agent", vm::VmSpec{"x86_64", 1, 128, 1}));
    };
    converge("creating");
    ASSERT_TRUE(vm::qemu_alive(*reg, "b2"));
    pid_t first = pid_of("b2");
    converge("ready");  // alive: nothing
    EXPECT_EQ(pid_of("b2"), first);
    converge("stopped");
    EXPECT_FALSE(pid_alive(first));
    EXPECT_FALSE(vm::qemu_alive(*reg, "b2"));
    converge("ready");  // booted again
    ASSERT_TRUE(vm::qemu_alive(*reg, "b2"));
    pid_t second = pid_of("b2");
    // The earlier "stopped" mark must not keep this stop from applying.
    converge("stopped");
    EXPECT_FALSE(pid_alive(second));
    converge("ready");
    pid_t third = pid_of("b2");
    converge("failed");
    EXPECT_FALSE(pid_alive(third));
    // converged records the last status applied for each id.
    EXPECT_EQ(reg->converged["b2"], "failed");
    converge("weird");
    EXPECT_FALSE(vm::qemu_alive(*reg, "b2"));
}

// A PATH directory with no QEMU makes boot fail with the install hint; an id with a comma is
// refused.
TEST_F(VmFixture, BootErrors) {
    make_base_image();
    reg->path_value = home.path() + "/empty";
    auto r = boot("b3", vm::VmSpec{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "qemu-system-x86_64 is not installed — install QEMU (`brew install qemu` on macOS, or your distro's "
              "qemu-system package)");
    EXPECT_EQ(boot("a,b", vm::VmSpec{}).error(), "invalid box id");
}

// Skipped when qemu-system-x86_64 --version cannot be run.
TEST_F(VmFixture, RealQemuStartsStaysAliveAndIsDestroyed) {
    if (!vantelle_server::boxes::run_program("qemu-system-x86_64", {"--version"}, system_path()))
        GTEST_SKIP() << "no qemu";
    reg->path_value = system_path();
    make_base_image();
    auto started = std::chrono::steady_clock::now();
    auto r = boot("real", vm::VmSpec{"x86_64", 1, 128, 1});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto booted = std::chrono::steady_clock::now();
    // Still running a moment later: QEMU accepted every argument.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // On failure, the QEMU log is printed to show why it exited.
    EXPECT_TRUE(vm::qemu_alive(*reg, "real")) << read_all(vm::log_path("real"));
    RecordProperty("boot_to_alive_ms_tcg",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(booted - started).count()));
    EXPECT_EQ(overlay_mb("real"), 1024u);
    pid_t pid = pid_of("real");
    vm::destroy(*reg, "real");
    EXPECT_FALSE(pid_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(vm::overlay_path("real")));
}

// First the backend has no image, giving a 404 and no file at the target; then it serves one, and
// the file arrives byte for byte with no .part file left behind.
TEST_F(VmFixture, CloudImageIsStreamedToThePartFileThenRenamed) {
    test_support::BackendStandIn backend;
    reg->image_server = backend.url() + "/";
    std::filesystem::create_directories(vm::images_dir());
    auto target = vm::base_image_path(vm::VmArch::X86_64);

    auto missing = test_support::run_sync(vm::ensure_base_image(reg, vm::VmArch::X86_64));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "download HTTP 404 Not Found");
    EXPECT_FALSE(std::filesystem::exists(target));

    // 3 MiB + 17 bytes leaves 2 bytes over a multiple of 3, so the encoder's tail writes three
    // characters and one '='; the byte pattern varies so a shifted or truncated copy would differ.
    std::string image(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i * 131) >> 3);
    std::string b64;
    {
        // Base64: every three bytes form a 24-bit value split into four 6-bit indexes into the
        // alphabet.
        static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::size_t i = 0;
        for (; i + 2 < image.size(); i += 3) {
            unsigned v = (unsigned char)image[i] << 16 | (unsigned char)image[i + 1] << 8 | (unsigned char)image[i + 2];
            b64 += t[v >> 18];
            b64 += t[(v >> 12) & 63];
            b64 += t[(v >> 6) & 63];
            b64 += t[v & 63];
        }
        // A tail of one byte is padded with two '=', and a tail of two bytes with one.
        if (i < image.size()) {
            unsigned v = (unsigned char)image[i] << 16 | (i + 1 < image.size() ? (unsigned char)image[i + 1] << 8 : 0);
            b64 += t[v >> 18];
            b64 += t[(v >> 12) & 63];
            b64 += i + 1 < image.size() ? t[(v >> 6) & 63] : '=';
            b64 += '=';
        }
    }
    test_support::http(backend.port(), "POST", "/__control/boxes", json{{"image_b64", b64}}.dump());
    auto ok = test_support::run_sync(vm::ensure_base_image(reg, vm::VmArch::X86_64));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(read_all(target), image);
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    // The image is fetched from the release path that carries the amd64 cloud image name.
    EXPECT_EQ(backend.requests().back()["path"], "/releases/24.04/release/ubuntu-24.04-server-cloudimg-amd64.img");
}

// virtual-size is in bytes and is divided by 1 MiB, rounding down: 1073741824 gives 1024 and
// 1048575 gives 0; a negative value counts as missing.
TEST(VmSizes, VirtualSizeOfQemuImgInfo) {
    EXPECT_EQ(*vm::virtual_size_mb(R"({"virtual-size": 1073741824})"), 1024u);
    EXPECT_EQ(*vm::virtual_size_mb(R"({"virtual-size": 1048575})"), 0u);
    EXPECT_EQ(vm::virtual_size_mb(R"({"virtual-size": -1})").error(), "virtual-size missing");
    EXPECT_EQ(vm::virtual_size_mb(R"({})").error(), "virtual-size missing");
    EXPECT_TRUE(vm::virtual_size_mb("nope").error().starts_with("qemu-img info json: "));
}

}  // namespace
