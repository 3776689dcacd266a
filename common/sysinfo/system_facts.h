// Small facts about the machine: processor vendor and brand (cpu_info.h), OS version,
// architecture, hardware virtualisation support and state, whether a hypervisor runs, and the
// motherboard's maker; the hypervisor and VT answers are also cached in the registry
// ("HyperVState", "VtState", REG_QWORD under the product key in HKLM).
//
// Two answers come from the "wmic" helper beside the executable (run through RunAndCapture):
//   "path Win32_ComputerSystem get HypervisorPresent" and "BaseBoard get Manufacturer".
//
// `SystemFacts` holds the once-per-process answers; its probes are injectable so tests feed
// fixed facts. The process-wide instance (SystemFacts::Instance) uses the real machine and
// backs the free functions below. Every member may be called from any thread: the
// once-per-process answers are computed by the first caller while concurrent callers wait.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu/cpu.h"
#include "platform/host/host.h"

struct SystemProbes {
  platform::CpuidFunction cpuid;
  std::function<bool()> virt_firmware_enabled;  // PF_VIRT_FIRMWARE_ENABLED
  // Runs the wmic helper with the given arguments and returns its captured output.
  std::function<std::string(const std::vector<std::string>&)> run_wmic;
  std::function<std::optional<platform::OsVersionNumbers>()> os_version;
  std::function<uint16_t()> architecture;  // PROCESSOR_ARCHITECTURE_*
};

// The real machine's probes.
SystemProbes RealSystemProbes();

class SystemFacts {
 public:
  explicit SystemFacts(SystemProbes probes);
  static SystemFacts& Instance();

  // 1 supported, 0 not, -1 neither Intel nor AMD. Once per instance.
  int IsVtSupported();
  // 1 a hypervisor runs, 0 none, -1 unknown. Once per instance (runs wmic).
  int GetHyperVState();
  // 1 usable, 0 not usable, -1 unknown. Asked anew on every call.
  int GetVtState();
  // The motherboard maker with every CR, LF and space removed. Once per instance (runs wmic).
  const std::string& GetBaseBoardVendor();
  // "major.minor.build" or empty.
  std::string GetSystemVersion();
  // "x86", "ARM", "IA64", "x64", "ARM64" or "Unknown".
  std::string GetArchitecture();
  // Writes "HyperVState" (unless -1) and "VtState" (unless -1). Needs ProductEnv initialised.
  void SaveVirtualizationState();

 private:
  SystemProbes probes_;
  std::once_flag vt_once_;
  int vt_supported_ = -1;  // written once under vt_once_
  std::once_flag hyperv_once_;
  int hyperv_state_ = -1;  // written once under hyperv_once_
  std::once_flag board_once_;
  std::string board_vendor_;  // written once under board_once_
};

namespace sysinfo {

// The rules, pure.
// Output with "FALSE" gives 0, else with "TRUE" 1, else -1 (exact letter case).
int HypervisorStateFromOutput(std::string_view output);
// Every "\r", then "\n", then " ", then "Manufacturer" removed.
std::string BaseBoardVendorFromOutput(std::string_view output);
// Leaf 0 vendor Intel: bit 5 of ECX of leaf 1; AMD: bit 2 of ECX of leaf 0x80000001; else -1.
int VtSupportFromCpuid(const platform::CpuidFunction& cpuid);
// 1 when a hypervisor runs; -1 when support is unknown; else 1 only when supported and the
// firmware enables it.
int VtStateFrom(int hyperv_state, int vt_supported, bool firmware_enabled);
// Three numbers joined by "."; the build keeps its low 16 bits.
std::string FormatSystemVersion(uint32_t major, uint32_t minor, uint32_t build);
std::string ArchitectureName(uint16_t architecture);

}  // namespace sysinfo

// The process-wide instance's answers.
int IsVtSupported();
int GetHyperVState();
int GetVtState();
const std::string& GetBaseBoardVendor();
std::string GetSystemVersion();
std::string GetArchitecture();
void SaveVirtualizationState();

// Whether this is Windows version 6.1, for the checks that skip work there. Never true on this
// platform: the kernel's own numbers (Debian 12 runs 6.1) must not be mistaken for it.
bool IsWindows61();
