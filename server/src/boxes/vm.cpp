/*
 * Describes box VMs for QEMU: their architecture-specific program, base image and firmware, the
 * files kept under $HOME/.vantelle/vm, and the full QEMU argument list. vm_spec_from_box reads the
 * CPU, memory and disk sizes from a box's JSON, and qemu_args turns a VmSpec with the chosen
 * accelerator, firmware, overlay disk and seed ISO into the argument vector. Paths placed inside
 * QEMU option strings go through qemu_opt_value first.
 */
#include "boxes/vm.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vantelle_server::vm {

// Any text other than exactly "aarch64", including an empty one, selects x86_64.
VmArch arch_of(std::string_view arch_text) { return arch_text == "aarch64" ? VmArch::Aarch64 : VmArch::X86_64; }

std::string_view qemu_program(VmArch arch) {
    return arch == VmArch::Aarch64 ? "qemu-system-aarch64" : "qemu-system-x86_64";
}

std::string_view base_image_name(VmArch arch) {
    return arch == VmArch::Aarch64 ? "ubuntu-24.04-server-cloudimg-arm64.img"
                                   : "ubuntu-24.04-server-cloudimg-amd64.img";
}

std::string_view download_arch(VmArch arch) { return arch == VmArch::Aarch64 ? "aarch64" : "x86_64"; }

// Only ASCII letters, digits, '_' and '-' pass, so an id cannot add path separators or "."
// segments to the key, disk, seed or log paths built from it.
bool valid_box_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A comma inside a QEMU option value is written twice to keep it from starting a new option:
// "a,b.img" becomes "a,,b.img".
std::string qemu_opt_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

std::string vm_dir() {
    const char* home = std::getenv("HOME");
    // Unlike keys_path in the SSH bridge, HOME is taken as it is here, with no UTF-8 check; only
    // an unset HOME falls back to ".".
    return std::string(home ? home : ".") + "/.vantelle/vm";
}

std::string images_dir() { return vm_dir() + "/images"; }
std::string base_image_path(VmArch arch) { return images_dir() + "/" + std::string(base_image_name(arch)); }
std::string overlay_path(std::string_view box_id) { return fmt::format("{}/disks/box-{}.qcow2", vm_dir(), box_id); }
std::string seed_dir(std::string_view box_id) { return fmt::format("{}/seed/{}", vm_dir(), box_id); }
std::string log_path(std::string_view box_id) { return fmt::format("{}/logs/box-{}.qemu.log", vm_dir(), box_id); }

bool native_accel_available(VmArch arch) {
    // Native acceleration is considered only for x86_64 guests, and it needs /dev/kvm to exist.
    if (arch == VmArch::Aarch64) return false;
    struct stat st {};
    if (::stat("/dev/kvm", &st) != 0) return false;
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) return false;
    std::stringstream ss;
    ss << cpuinfo.rdbuf();
    auto text = ss.str();
    // The check is a plain substring search over the whole cpuinfo text, not a match on the flags
    // line.
    return text.find("vmx") != std::string::npos || text.find("svm") != std::string::npos;
}

std::string cpu_arg(VmArch arch, bool native_accel) {
    if (native_accel) return "host";
    return arch == VmArch::Aarch64 ? "cortex-a72" : "max";
}

std::array<std::string, 2> firmware_args(VmArch arch, const std::string& firmware) {
    // For aarch64 the firmware path is its own argument and needs no escaping; for x86_64 it sits
    // inside a -drive option and is escaped.
    if (arch == VmArch::Aarch64) return {"-bios", firmware};
    return {"-drive", "if=pflash,format=raw,readonly=on,file=" + qemu_opt_value(firmware)};
}

// The lists are in order of preference: first_existing returns the first path that stat finds.
const std::vector<std::string>& firmware_search_list(VmArch arch) {
    static const std::vector<std::string> x86 = {"/usr/share/OVMF/OVMF_CODE.fd",
                                                 "/usr/share/OVMF/OVMF_CODE_4M.fd",
                                                 "/usr/share/OVMF/OVMF_CODE.secboot.fd",
                                                 "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                                                 "/usr/share/OVMF/x64/OVMF_CODE.4m.fd",
                                                 "/usr/share/OVMF/x64/OVMF_CODE.fd",
                                                 "/usr/share/edk2/x64/OVMF_CODE.fd",
                                                 "/usr/share/edk2-ovmf/x64/OVMF_CODE.fd",
                                                 "/usr/share/qemu/edk2-x86_64-code.fd",
                                                 "/opt/homebrew/share/qemu/edk2-x86_64-code.fd",
                                                 "/usr/local/share/qemu/edk2-x86_64-code.fd"};
    static const std::vector<std::string> arm = {"/usr/share/AAVMF/AAVMF_CODE.fd",
                                                 "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd",
                                                 "/usr/share/edk2/aarch64/QEMU_EFI.fd",
                                                 "/usr/share/qemu/edk2-aarch64-code.fd",
                                                 "/opt/homebrew/share/qemu/edk2-aarch64-code.fd",
                                                 "/usr/local/share/qemu/edk2-aarch64-code.fd"};
    return arch == VmArch::Aarch64 ? arm : x86;
}

std::optional<std::string> first_existing(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return p;
    }
    return std::nullopt;
}

std::string derive_ws_base(std::string_view url) {
    if (url.starts_with("https")) return "wss" + std::string(url.substr(5));
    return "ws" + std::string(url.size() >= 4 ? url.substr(4) : std::string_view{});
}

std::vector<std::string> qemu_args(VmArch arch, const VmSpec& spec, std::string_view accel, const std::string& firmware,
                                   const std::string& overlay, const std::string& seed_iso) {
    bool arm = arch == VmArch::Aarch64;
    auto fw = firmware_args(arch, firmware);
    // The vector alternates flags and their values; fw holds either "-bios" and a path or "-drive"
    // and a pflash option.
    return {"-machine",
            arm ? fmt::format("virt,accel={},highmem=on", accel) : fmt::format("q35,accel={}", accel),
            "-cpu",
            cpu_arg(arch, accel == "kvm"),
            "-smp",
            std::to_string(spec.cpus),
            "-m",
            std::to_string(spec.memory_mb),
            fw[0],
            fw[1],
            "-device",
            "virtio-gpu-pci",
            "-device",
            "virtio-keyboard-pci",
            "-device",
            "virtio-mouse-pci",
            "-drive",
            fmt::format("if=virtio,file={},format=qcow2", qemu_opt_value(overlay)),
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
            arm ? fmt::format("if=virtio,file={},format=raw", qemu_opt_value(seed_iso))
                : fmt::format("file={},format=raw", qemu_opt_value(seed_iso))};
}

std::expected<VmSpec, std::string> vm_spec_from_box(const nlohmann::json& box) {
    VmSpec spec;
    // An arch that is missing or not a string keeps the VmSpec default.
    if (auto it = box.find("arch"); it != box.end() && it->is_string()) spec.arch = it->get<std::string>();
    struct Field {
        const char* key;
        std::uint32_t* slot;
    };
    for (Field f :
         {Field{"vm_cpu", &spec.cpus}, Field{"vm_memory_mb", &spec.memory_mb}, Field{"vm_disk_gb", &spec.disk_gb}}) {
        auto it = box.find(f.key);
        // A missing key, or a value that is not a non-negative integer such as -1, 2.5 or "4",
        // keeps the default; only a value above 4294967295 fails the whole spec.
        if (it == box.end()) continue;
        std::uint64_t v = 0;
        if (it->is_number_unsigned())
            v = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            v = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else
            continue;  // not a non-negative integer: the default holds
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(fmt::format("{} out of range: {}", f.key, v));
        *f.slot = static_cast<std::uint32_t>(v);
    }
    return spec;
}

}  // namespace vantelle_server::vm
