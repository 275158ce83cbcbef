// Box virtual machines: architecture table, file layout, firmware search and
// the QEMU argument list. Box ids reach file names and QEMU option strings, so
// only ids of letters, digits, "_" and "-" are accepted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantelle_server::vm {

enum class VmArch { X86_64, Aarch64 };

struct VmSpec {
    std::string arch;
    std::uint32_t cpus = 4;
    std::uint32_t memory_mb = 4096;
    std::uint32_t disk_gb = 32;
};

// AArch64 exactly for "aarch64"; everything else (also "arm64") is x86-64.
VmArch arch_of(std::string_view arch_text);
std::string_view qemu_program(VmArch arch);
std::string_view base_image_name(VmArch arch);
std::string_view download_arch(VmArch arch);

bool valid_box_id(std::string_view id);
// A value inside a QEMU option string: commas doubled so they cannot start a new option.
std::string qemu_opt_value(std::string_view value);

// $HOME/.vantelle/vm ("./.vantelle/vm" when HOME is unset).
std::string vm_dir();
std::string images_dir();
std::string base_image_path(VmArch arch);
std::string overlay_path(std::string_view box_id);
std::string seed_dir(std::string_view box_id);
std::string log_path(std::string_view box_id);

bool native_accel_available(VmArch arch);
std::string cpu_arg(VmArch arch, bool native_accel);
std::array<std::string, 2> firmware_args(VmArch arch, const std::string& firmware);
const std::vector<std::string>& firmware_search_list(VmArch arch);
std::optional<std::string> first_existing(const std::vector<std::string>& paths);
std::string derive_ws_base(std::string_view backend_url);

// The QEMU arguments after the program name, in their fixed order.
std::vector<std::string> qemu_args(VmArch arch, const VmSpec& spec, std::string_view accel, const std::string& firmware,
                                   const std::string& overlay, const std::string& seed_iso);

// The VmSpec of a backend box record with its defaults; a size beyond 32 bits
// is refused rather than cut to its low bits.
std::expected<VmSpec, std::string> vm_spec_from_box(const nlohmann::json& box);

}  // namespace vantelle_server::vm
