/*
 * Turns raw probe results (cpuid registers, wmic output, kernel version numbers, architecture
 * codes) into the machine facts through the pure rules in sysinfo, and SystemFacts applies those
 * rules to its probes, caching the hypervisor, VT-support and board answers behind one once_flag
 * each. RealSystemProbes binds the probes to the real machine for the process-wide instance that
 * the free functions forward to. SaveVirtualizationState combines the cached hypervisor answer
 * with a VT state computed anew and stores only the known ones.
 */
#include "common/sysinfo/system_facts.h"

#include <fmt/format.h>

#include "common/env/product_env.h"
#include "common/sysinfo/cpu_info.h"
#include "common/sysinfo/run_capture.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"

namespace sysinfo {

int HypervisorStateFromOutput(std::string_view output) {
  // "FALSE" is tested first, so an output holding both words gives 0; "HypervisorPresent\r\nFALSE"
  // gives 0, an empty output gives -1.
  if (output.find("FALSE") != std::string_view::npos) return 0;
  if (output.find("TRUE") != std::string_view::npos) return 1;
  return -1;
}

std::string BaseBoardVendorFromOutput(std::string_view output) {
  std::string text(output);
  // The blank is removed before "Manufacturer", so "Manufacturer  \r\nBoard Maker X" becomes
  // "BoardMakerX".
  for (const char* part : {"\r", "\n", " ", "Manufacturer"}) text = utils::ReplaceAll(text, part, "");
  return text;
}

int VtSupportFromCpuid(const platform::CpuidFunction& cpuid) {
  switch (CpuVendorCode(cpuid)) {
    case kCpuVendorIntel:
      // Leaf 1 ECX bit 5 is the VMX flag; an ECX of 0x20 gives 1.
      return (cpuid(1).ecx >> 5) & 1;
    case kCpuVendorAmd:
      // Leaf 0x80000001 ECX bit 2 is the SVM flag; an ECX of 0x4 gives 1.
      return (cpuid(0x80000001).ecx >> 2) & 1;
    default:
      return -1;
  }
}

int VtStateFrom(int hyperv_state, int vt_supported, bool firmware_enabled) {
  // A running hypervisor answers 1 even when support is unknown: (1, -1, false) gives 1, (0, 1,
  // false) gives 0.
  if (hyperv_state == 1) return 1;
  if (vt_supported == -1) return -1;
  return vt_supported == 1 && firmware_enabled ? 1 : 0;
}

std::string FormatSystemVersion(uint32_t major, uint32_t minor, uint32_t build) {
  // Only the low 16 bits of the build are kept: (10, 0, 0x10004A61) gives "10.0.19041".
  return fmt::format("{}.{}.{}", major, minor, build & 0xFFFF);
}

std::string ArchitectureName(uint16_t architecture) {
  switch (architecture) {
    case platform::PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case platform::PROCESSOR_ARCHITECTURE_ARM: return "ARM";
    case platform::PROCESSOR_ARCHITECTURE_IA64: return "IA64";
    case platform::PROCESSOR_ARCHITECTURE_AMD64: return "x64";
    case platform::PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    default: return "Unknown";
  }
}

}  // namespace sysinfo

SystemProbes RealSystemProbes() {
  SystemProbes p;
  p.cpuid = sysinfo::RealCpuid();
  p.virt_firmware_enabled = [] {
    return platform::IsProcessorFeaturePresent(platform::PF_VIRT_FIRMWARE_ENABLED);
  };
  p.run_wmic = [](const std::vector<std::string>& args) {
    // When the executable's path is unknown the companion path is empty, RunAndCapture returns ""
    // for it, and the answers become -1 and an empty vendor.
    return RunAndCapture(sysinfo::CompanionProgram("wmic"), args);
  };
  p.os_version = [] { return platform::KernelVersionNumbers(); };
  p.architecture = [] { return platform::NativeProcessorArchitecture(); };
  return p;
}

SystemFacts::SystemFacts(SystemProbes probes) : probes_(std::move(probes)) {}

SystemFacts& SystemFacts::Instance() {
  // Built on the first call; the language makes concurrent first calls wait for one construction.
  static SystemFacts facts(RealSystemProbes());
  return facts;
}

int SystemFacts::IsVtSupported() {
  // Concurrent callers block until the first finishes; if the probe throws, the flag stays unset
  // and the next call runs it again.
  std::call_once(vt_once_, [this] { vt_supported_ = sysinfo::VtSupportFromCpuid(probes_.cpuid); });
  return vt_supported_;
}

int SystemFacts::GetHyperVState() {
  std::call_once(hyperv_once_, [this] {
    hyperv_state_ = sysinfo::HypervisorStateFromOutput(
        probes_.run_wmic({"path", "Win32_ComputerSystem", "get", "HypervisorPresent"}));
  });
  return hyperv_state_;
}

int SystemFacts::GetVtState() {
  const int hyperv = GetHyperVState();
  // The hypervisor answer comes first, so with one running neither cpuid nor the firmware probe is
  // used.
  if (hyperv == 1) return 1;
  const int supported = IsVtSupported();
  if (supported == -1) return -1;
  // The firmware probe runs only when support is 1, and anew on every call, since this state is
  // not cached.
  return sysinfo::VtStateFrom(hyperv, supported, supported == 1 && probes_.virt_firmware_enabled());
}

const std::string& SystemFacts::GetBaseBoardVendor() {
  std::call_once(board_once_, [this] {
    board_vendor_ =
        sysinfo::BaseBoardVendorFromOutput(probes_.run_wmic({"BaseBoard", "get", "Manufacturer"}));
  });
  return board_vendor_;
}

std::string SystemFacts::GetSystemVersion() {
  const auto v = probes_.os_version();
  if (!v) return {};
  return sysinfo::FormatSystemVersion(v->major, v->minor, v->build);
}

std::string SystemFacts::GetArchitecture() { return sysinfo::ArchitectureName(probes_.architecture()); }

void SystemFacts::SaveVirtualizationState() {
  const std::wstring key = ProductEnv::Instance().RegistryKey(0);
  const int hyperv = GetHyperVState();
  // An unknown answer writes nothing, leaving any earlier stored value in place; 0 and 1 are
  // stored as the same 64-bit numbers.
  if (hyperv != -1) {
    utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, key, L"HyperVState",
                         static_cast<uint64_t>(static_cast<int64_t>(hyperv)));
  }
  const int vt = GetVtState();
  if (vt == -1) return;
  utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, key, L"VtState",
                       static_cast<uint64_t>(static_cast<int64_t>(vt)));
}

int IsVtSupported() { return SystemFacts::Instance().IsVtSupported(); }
int GetHyperVState() { return SystemFacts::Instance().GetHyperVState(); }
int GetVtState() { return SystemFacts::Instance().GetVtState(); }
const std::string& GetBaseBoardVendor() { return SystemFacts::Instance().GetBaseBoardVendor(); }
std::string GetSystemVersion() { return SystemFacts::Instance().GetSystemVersion(); }
std::string GetArchitecture() { return SystemFacts::Instance().GetArchitecture(); }
void SaveVirtualizationState() { SystemFacts::Instance().SaveVirtualizationState(); }

bool IsWindows61() { return false; }
