// Shared by the box VM, coordinator and SSH bridge tests: a stand-in QEMU on a
// private PATH that records its arguments, and a tiny base image.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "boxes/spawn.hpp"
#include "boxes/vm.hpp"
#include "test_support.hpp"

namespace box_test {

inline std::string system_path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

// A directory whose "qemu-system-x86_64" answers --version and otherwise writes
// its arguments, one per line, to "<dir>/args" and its process id to
// "<dir>/pid", then sleeps until killed.
inline std::string make_fake_qemu(const std::string& dir) {
    std::filesystem::create_directories(dir);
    auto script = dir + "/qemu-system-x86_64";
    test_support::write_all(script,
                            "#!/bin/sh\n"
                            "[ \"$1\" = --version ] && exit 0\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                dir +
                                "/args.tmp\"\n"
                                "mv \"" +
                                dir + "/args.tmp\" \"" + dir +
                                "/args\"\n"
                                "echo $$ > \"" +
                                dir +
                                "/pid\"\n"
                                "exec sleep 600\n");
    ::chmod(script.c_str(), 0755);
    return dir + ":" + system_path();
}

// A 16 MiB qcow2 base image at the x86-64 image path below HOME.
inline void make_base_image() {
    std::filesystem::create_directories(vantelle_server::vm::images_dir());
    auto r = vantelle_server::boxes::run_program(
        "qemu-img",
        {"create", "-f", "qcow2", vantelle_server::vm::base_image_path(vantelle_server::vm::VmArch::X86_64), "16M"},
        system_path());
    if (!r || r->exit_code != 0) throw std::runtime_error("qemu-img create failed");
}

// The QEMU arguments of an x86-64 box booted from `vm_dir` on this machine's
// firmware and accelerator, written out in full as the peer expects them.
inline std::vector<std::string> x86_boot_args(const std::string& vm_dir, const std::string& id, const std::string& cpus,
                                              const std::string& memory_mb) {
    auto fw = *vantelle_server::vm::first_existing(
        vantelle_server::vm::firmware_search_list(vantelle_server::vm::VmArch::X86_64));
    bool kvm = vantelle_server::vm::native_accel_available(vantelle_server::vm::VmArch::X86_64);
    return {"-machine",
            kvm ? "q35,accel=kvm" : "q35,accel=tcg",
            "-cpu",
            kvm ? "host" : "max",
            "-smp",
            cpus,
            "-m",
            memory_mb,
            "-drive",
            "if=pflash,format=raw,readonly=on,file=" + fw,
            "-device",
            "virtio-gpu-pci",
            "-device",
            "virtio-keyboard-pci",
            "-device",
            "virtio-mouse-pci",
            "-drive",
            "if=virtio,file=" + vm_dir + "/disks/box-" + id + ".qcow2,format=qcow2",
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
            "file=" + vm_dir + "/seed/" + id + "/seed.iso,format=raw"};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

inline bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

template <class F>
bool wait_until(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

}  // namespace box_test
