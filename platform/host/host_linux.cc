/*
 * Answers host questions from the kernel: installed memory from sysfs memory blocks, total memory
 * from sysinfo, and the kernel version and machine architecture from uname. Each parser is kept
 * apart from its reader, so ParseKernelRelease and ArchitectureFromMachineName work on plain text.
 */
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host.h"

namespace platform {
namespace {

// Nullopt when the file cannot be opened or is empty; the newline is not kept.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Reads one decimal number at `pos`; advances past it.
std::optional<uint32_t> ReadNumber(std::string_view text, size_t& pos) {
  // from_chars fails on an empty tail, on a non-digit or on a value above uint32, giving nullopt
  // and leaving pos unchanged.
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  pos = static_cast<size_t>(end - text.data());
  return value;
}

}  // namespace

std::optional<uint64_t> InstalledMemoryKib() {
  namespace fs = std::filesystem;
  const fs::path root = "/sys/devices/system/memory";
  const auto block_text = ReadFirstLine(root / "block_size_bytes");
  if (!block_text) return std::nullopt;
  uint64_t block_bytes = 0;
  // block_size_bytes is read as hex, e.g. "8000000" is 134217728 bytes.
  const auto [ptr, ec] = std::from_chars(block_text->data(),
                                         block_text->data() + block_text->size(), block_bytes, 16);
  if (ec != std::errc() || block_bytes == 0) return std::nullopt;
  uint64_t blocks = 0;
  std::error_code iter_ec;
  for (const auto& entry : fs::directory_iterator(root, iter_ec)) {
    const std::string name = entry.path().filename().string();
    // Only memoryN entries count; a bare "memory" name is skipped.
    if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
    // A block without an "online" file cannot be taken offline and is always in use.
    const auto online = ReadFirstLine(entry.path() / "online");
    if (!online || *online == "1") ++blocks;
  }
  if (iter_ec || blocks == 0) return std::nullopt;
  // E.g. 64 online blocks of 134217728 bytes give 8388608 KiB.
  return blocks * block_bytes / 1024;
}

uint64_t TotalPhysicalMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // totalram counts mem_unit-sized units; widening first keeps the product from overflowing a
  // 32-bit unsigned long.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::optional<OsVersionNumbers> ParseKernelRelease(std::string_view release) {
  OsVersionNumbers v;
  size_t pos = 0;
  const auto major = ReadNumber(release, pos);
  if (!major || pos >= release.size() || release[pos] != '.') return std::nullopt;
  ++pos;
  const auto minor = ReadNumber(release, pos);
  if (!minor) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  // A third number is optional: "5.15" gives 5.15.0, and "6.1.x" keeps build 0 rather than
  // failing.
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    if (const auto build = ReadNumber(release, pos)) v.build = *build;
  }
  return v;
}

std::optional<OsVersionNumbers> KernelVersionNumbers() {
  struct utsname name {};
  if (uname(&name) != 0) return std::nullopt;
  return ParseKernelRelease(name.release);
}

uint16_t ArchitectureFromMachineName(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  // Accepts i3 through i6 followed by 86, so i686 is INTEL and i786 falls through to UNKNOWN.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" &&
      machine[1] >= '3' && machine[1] <= '6') {
    return PROCESSOR_ARCHITECTURE_INTEL;
  }
  // Checked before the arm prefix test, which would otherwise map arm64 to ARM.
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (machine.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

uint16_t NativeProcessorArchitecture() {
  struct utsname name {};
  if (uname(&name) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  return ArchitectureFromMachineName(name.machine);
}

}  // namespace platform
