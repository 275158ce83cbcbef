/*
 * Tests the helpers behind box VMs and their cloud-init seed: architecture mapping, box ids and
 * QEMU option escaping, paths derived from HOME, firmware lookup, the QEMU argument list, the spec
 * read from a box's JSON, the agent URLs, the user-data template and the seed ISO writer. Most
 * tests call one function with fixed inputs and compare exact strings. The write_seed test that
 * builds an ISO runs only when xorriso is on PATH, and reads the ISO back with xorriso to check
 * its files and permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "boxes/seed.hpp"
#include "boxes/spawn.hpp"
#include "boxes/vm.hpp"
#include "test_support.hpp"

namespace vm = vantelle_server::vm;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::read_all;
using test_support::TempHome;

namespace {

// PATH used to find xorriso, falling back to /usr/bin:/bin when unset.
std::string path_env() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

// Returns the permission bits including setuid, setgid and sticky; a failed stat is reported as a
// test failure and yields 0, since st starts zeroed.
unsigned mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Only "aarch64" selects the Arm build; "arm64" and the empty string fall back to x86_64. cpu_arg
// gives host when native acceleration is used and a fixed model otherwise, and the test expects no
// native Arm acceleration where it runs.
TEST(BoxVm, ArchitectureTable) {
    EXPECT_EQ(vm::arch_of("aarch64"), vm::VmArch::Aarch64);
    EXPECT_EQ(vm::arch_of("arm64"), vm::VmArch::X86_64);
    EXPECT_EQ(vm::arch_of(""), vm::VmArch::X86_64);
    EXPECT_EQ(vm::qemu_program(vm::VmArch::Aarch64), "qemu-system-aarch64");
    EXPECT_EQ(vm::base_image_name(vm::VmArch::X86_64), "ubuntu-24.04-server-cloudimg-amd64.img");
    EXPECT_EQ(vm::cpu_arg(vm::VmArch::X86_64, false), "max");
    EXPECT_EQ(vm::cpu_arg(vm::VmArch::Aarch64, false), "cortex-a72");
    EXPECT_EQ(vm::cpu_arg(vm::VmArch::X86_64, true), "host");
    EXPECT_FALSE(vm::native_accel_available(vm::VmArch::Aarch64));
}

TEST(BoxVm, IdsAndOptionValues) {
    // Ids allow ASCII letters, digits, '-' and '_'; empty ids, commas, dots, slashes, spaces,
    // newlines and non-ASCII are refused.
    for (const char* ok : {"abc", "A-1_z", "0"}) EXPECT_TRUE(vm::valid_box_id(ok)) << ok;
    for (const char* bad : {"", "a,b", "../x", "a b", "a/b", "x\n", "é", "a.b"})
        EXPECT_FALSE(vm::valid_box_id(bad)) << bad;
    // Every comma is doubled, because QEMU reads a single comma as an option separator: "x,,y"
    // becomes "x,,,,y".
    EXPECT_EQ(vm::qemu_opt_value("/h/a,b/x,,y"), "/h/a,,b/x,,,,y");
}

// Every path sits under HOME/.vantelle/vm; with HOME unset the base is the current directory.
TEST(BoxVm, LayoutFollowsHome) {
    test_support::ScopedEnv home("HOME", "/h");
    EXPECT_EQ(vm::overlay_path("b1"), "/h/.vantelle/vm/disks/box-b1.qcow2");
    EXPECT_EQ(vm::seed_dir("b1"), "/h/.vantelle/vm/seed/b1");
    EXPECT_EQ(vm::log_path("b1"), "/h/.vantelle/vm/logs/box-b1.qemu.log");
    EXPECT_EQ(vm::base_image_path(vm::VmArch::Aarch64),
              "/h/.vantelle/vm/images/ubuntu-24.04-server-cloudimg-arm64.img");
    home.set(std::nullopt);
    EXPECT_EQ(vm::vm_dir(), "./.vantelle/vm");
}

// first_existing returns the first path in list order that exists, or nothing when none does.
TEST(BoxVm, FirmwareSearchTakesFirstExisting) {
    TempHome home;
    auto later = home.path() + "/b.fd";
    test_support::write_all(later, "fw");
    EXPECT_EQ(vm::first_existing({home.path() + "/a.fd", later}), later);
    EXPECT_FALSE(vm::first_existing({home.path() + "/a.fd"}).has_value());
    EXPECT_EQ(vm::firmware_search_list(vm::VmArch::X86_64).front(), "/usr/share/OVMF/OVMF_CODE.fd");
    EXPECT_EQ(vm::firmware_search_list(vm::VmArch::Aarch64).size(), 6u);
}

// The order is fixed: machine, cpu, smp, memory, firmware, display and input devices, disk,
// network, serial, the nocloud smbios marker, then the seed drive; the firmware, disk and seed
// paths all have their commas doubled.
TEST(BoxVm, QemuArgumentsInOrderWithCommasDoubled) {
    vm::VmSpec spec{"x86_64", 2, 2048, 20};
    auto args = vm::qemu_args(vm::VmArch::X86_64, spec, "tcg", "/fw/OVMF,x.fd", "/h,1/disk.qcow2", "/h,1/seed.iso");
    std::vector<std::string> want = {"-machine",
                                     "q35,accel=tcg",
                                     "-cpu",
                                     "max",
                                     "-smp",
                                     "2",
                                     "-m",
                                     "2048",
                                     "-drive",
                                     "if=pflash,format=raw,readonly=on,file=/fw/OVMF,,x.fd",
                                     "-device",
                                     "virtio-gpu-pci",
                                     "-device",
                                     "virtio-keyboard-pci",
                                     "-device",
                                     "virtio-mouse-pci",
                                     "-drive",
                                     "if=virtio,file=/h,,1/disk.qcow2,format=qcow2",
                                     "-device",
                                     "virtio-net-pci,netdev=net0",
                                     "-netdev",
                                     "user,id=net0",
                                     "-serial",
                                     "mon:stdio",
                                     "-nographic",
                                     "-smbios",
                                     "type=1,serial=ds=nocloud",
                                     "-drive",
                                     "file=/h,,1/seed.iso,format=raw"};
    EXPECT_EQ(args, want);
    // On Arm the machine is virt with highmem, the firmware goes through -bios instead of a pflash
    // drive, and the seed is attached as a virtio drive.
    auto arm = vm::qemu_args(vm::VmArch::Aarch64, spec, "tcg", "/fw/QEMU_EFI.fd", "/d.qcow2", "/s.iso");
    EXPECT_EQ(arm[1], "virt,accel=tcg,highmem=on");
    EXPECT_EQ(arm[3], "cortex-a72");
    EXPECT_EQ(arm[8], "-bios");
    EXPECT_EQ(arm[9], "/fw/QEMU_EFI.fd");
    EXPECT_EQ(arm.back(), "if=virtio,file=/s.iso,format=raw");
}

// Negative and fractional values fall back to 4 CPUs, 4096 MB and 32 GB; values up to 4294967295
// are kept, and anything above makes the whole spec fail instead of being truncated.
TEST(BoxVm, SpecFromBoxRefusesOversizedValues) {
    auto spec = vm::vm_spec_from_box(json::parse(R"({"arch":"aarch64","vm_cpu":-1,"vm_memory_mb":2.5})"));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->arch, "aarch64");
    EXPECT_EQ(spec->cpus, 4u);
    EXPECT_EQ(spec->memory_mb, 4096u);
    EXPECT_EQ(spec->disk_gb, 32u);
    spec = vm::vm_spec_from_box(json::parse(R"({"vm_cpu":8,"vm_memory_mb":4294967295,"vm_disk_gb":64})"));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->memory_mb, 4294967295u);
    EXPECT_FALSE(vm::vm_spec_from_box(json::parse(R"({"vm_disk_gb":4294967296})")).has_value());
    EXPECT_FALSE(vm::vm_spec_from_box(json::parse(R"({"vm_cpu":4294967297})")).has_value());
}

// http maps to ws and https to wss; trailing slashes on the base are dropped before /api, and the
// download URL names the arch in its query.
TEST(BoxSeed, UrlDerivations) {
    EXPECT_EQ(vm::derive_ws_base("https://api.example.com"), "wss://api.example.com");
    EXPECT_EQ(vm::derive_ws_base("http://127.0.0.1:9"), "ws://127.0.0.1:9");
    EXPECT_EQ(vm::agent_ws_url("https://h.example/", "b-1"), "wss://h.example/api/boxes/b-1/agent");
    EXPECT_EQ(vm::agent_download_url("http://h.example//", vm::VmArch::X86_64),
              "http://h.example/api/downloads/box-server?arch=x86_64");
    EXPECT_EQ(vm::agent_download_url("http://h.example", vm::VmArch::Aarch64),
              "http://h.example/api/downloads/box-server?arch=aarch64");
}

// The template has 52 newline-terminated lines; fixed indexes pin the agent launch line, the
// download line with its wget fallback, the telemetry line and the final marker, with URL and
// token in single quotes.
TEST(BoxSeed, TemplateLinesAndValueChecks) {
    auto text =
        vm::seed_user_data("wss://h/api/boxes/b/agent", "tok.en", "https://h/api/downloads/box-server?arch=x86_64");
    std::vector<std::string> lines;
    // Fails if any text follows the last newline, so the template must end with one.
    for (std::size_t start = 0; start < text.size();) {
        auto nl = text.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "#cloud-config");
    EXPECT_EQ(
        lines[27],
        "      exec env DISPLAY=:0 /root/.vantelle/box-server --url 'wss://h/api/boxes/b/agent' --token 'tok.en'");
    EXPECT_EQ(
        lines[45],
        "  - \"(curl -fsSL -o /root/.vantelle/box-server 'https://h/api/downloads/box-server?arch=x86_64' || wget "
        "-qO /root/.vantelle/box-server 'https://h/api/downloads/box-server?arch=x86_64') && chmod +x "
        "/root/.vantelle/box-server\"");
    EXPECT_EQ(lines[49], R"(  - "export PATH=\"$PATH:/root/.local/bin\" && cua-driver telemetry disable || true")");
    EXPECT_EQ(lines[51], "final_message: \"vantelle-vm-ready\"");

    // The token may use letters, digits and - _ . ~ + / =; empty tokens and tokens with quotes,
    // spaces, newlines, ';' or "$(" are refused, and so are download URLs with a quote, space,
    // backslash or newline.
    EXPECT_TRUE(vm::check_seed_values("wss://h/a", "abc-_.~+/=", "https://h/x?arch=x86_64").has_value());
    for (const char* token : {"", "a'b", "a b", "a\nb", "a;b", "a\"b", "$(x)"})
        EXPECT_FALSE(vm::check_seed_values("wss://h/a", token, "https://h/x").has_value()) << token;
    for (const char* url : {"https://h/x'", "https://h/ x", "https://h/x\\", "https://h/\nx"})
        EXPECT_FALSE(vm::check_seed_values("wss://h/a", "t", url).has_value()) << url;
}

// The seed is written twice: the second call must replace the token and arch and remove stale
// files from cidata, and leave the seed directories owner-only and the user-data and ISO owner
// read-write.
TEST(BoxSeed, WriteSeedBuildsPrivateIso) {
    TempHome home;
    if (!vantelle_server::boxes::run_program("xorriso", {"-version"}, path_env())) GTEST_SKIP() << "no xorriso";
    ASSERT_TRUE(vm::write_seed("box1", "first-token", vm::VmArch::X86_64, "http://127.0.0.1:1/", path_env()));
    test_support::write_all(vm::seed_dir("box1") + "/cidata/stale", "x");
    auto r = vm::write_seed("box1", "second-token", vm::VmArch::Aarch64, "http://127.0.0.1:1/", path_env());
    ASSERT_TRUE(r.has_value()) << r.error();
    auto dir = vm::seed_dir("box1");
    EXPECT_EQ(mode_of(vm::vm_dir() + "/seed"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir + "/cidata"), 0700u);
    EXPECT_EQ(mode_of(dir + "/cidata/user-data"), 0600u);
    EXPECT_EQ(mode_of(dir + "/seed.iso"), 0600u);
    EXPECT_FALSE(stdfs::exists(dir + "/cidata/stale"));

    // Read the ISO back with xorriso itself.
    auto out = home.path() + "/out";
    // Extracting with xorriso checks the ISO itself, not just the cidata files it was built from.
    auto x = vantelle_server::boxes::run_program(
        "xorriso", {"-osirrox", "on", "-indev", dir + "/seed.iso", "-extract", "/", out}, path_env());
    ASSERT_TRUE(x.has_value());
    ASSERT_EQ(x->exit_code, 0);
    // meta-data must equal the fixed seed_meta_data text.
    EXPECT_EQ(read_all(out + "/meta-data"), vm::seed_meta_data);
    auto user_data = read_all(out + "/user-data");
    EXPECT_NE(user_data.find("--url 'ws://127.0.0.1:1/api/boxes/box1/agent' --token 'second-token'"),
              std::string::npos);
    EXPECT_NE(user_data.find("box-server?arch=aarch64"), std::string::npos);
    // The first token must not survive anywhere in the rewritten user-data.
    EXPECT_EQ(user_data.find("first-token"), std::string::npos);
    // The extracted tree is read-only; let the temporary home be removed.
    for (auto& e : stdfs::recursive_directory_iterator(out))
        if (e.is_directory()) stdfs::permissions(e.path(), stdfs::perms::owner_all, stdfs::perm_options::add);
    // The top directory needs its own call, since the recursive iterator only visits entries below
    // it.
    stdfs::permissions(out, stdfs::perms::owner_all, stdfs::perm_options::add);
}

// A comma in the id gives "invalid box id", a token with a quote, spaces and ';' is refused, and a
// PATH without xorriso gives the spawn error text.
TEST(BoxSeed, WriteSeedRefusalsAndMissingXorriso) {
    TempHome home;
    EXPECT_EQ(vm::write_seed("a,b", "t", vm::VmArch::X86_64, "http://h", path_env()).error(), "invalid box id");
    EXPECT_FALSE(vm::write_seed("b", "t' ; rm -rf /", vm::VmArch::X86_64, "http://h", path_env()).has_value());
    auto r = vm::write_seed("b", "t", vm::VmArch::X86_64, "http://h", home.path() + "/no-bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "xorriso: No such file or directory");
}

}  // namespace
