// Facts about the host system that Windows gives through its system-information functions:
// installed memory (GetPhysicallyInstalledSystemMemory), total physical memory
// (GlobalMemoryStatusEx), the OS version numbers (RtlGetNtVersionNumbers) and the native
// processor architecture (GetNativeSystemInfo). This is the one memory probe of the program.
// Read from the kernel on every call; no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Memory installed in the machine in KiB: the online memory blocks of
// /sys/devices/system/memory times their block size (memory the firmware or the kernel keeps
// for itself is included, as in the installed figure on Windows). Nullopt when unreadable.
std::optional<uint64_t> InstalledMemoryKib();

// Physical memory the system manages, in bytes (what GlobalMemoryStatusEx calls total
// physical memory); 0 when unreadable.
uint64_t TotalPhysicalMemoryBytes();

struct OsVersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

// The running kernel's version from its release text ("6.1.0-18-amd64": 6, 1, 0).
std::optional<OsVersionNumbers> KernelVersionNumbers();
// The parser behind it: leading decimal numbers separated by "."; a missing third number is 0.
// Nullopt when the text does not start with "major.minor".
std::optional<OsVersionNumbers> ParseKernelRelease(std::string_view release);

// PROCESSOR_ARCHITECTURE_* numbers.
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// The machine's native architecture (uname's machine field).
uint16_t NativeProcessorArchitecture();
// The mapping behind it: x86_64 -> AMD64, i386..i686 -> INTEL, aarch64/arm64 -> ARM64,
// arm* -> ARM, ia64 -> IA64, anything else UNKNOWN.
uint16_t ArchitectureFromMachineName(std::string_view machine);

}  // namespace platform
