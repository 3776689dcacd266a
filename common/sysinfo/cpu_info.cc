#include "common/sysinfo/cpu_info.h"

#include <cstring>

namespace sysinfo {
namespace {

constexpr uint32_t kBrandFirstLeaf = 0x80000002;
constexpr uint32_t kBrandLastLeaf = 0x80000004;

}  // namespace

platform::CpuidFunction RealCpuid() {
  return [](uint32_t leaf) { return platform::Cpuid(leaf); };
}

std::string CpuBrand(const platform::CpuidFunction& cpuid) {
  // Leaf 0x80000000 says how far the extended leaves go; past it a processor repeats other
  // leaves, which must not read as a brand.
  if (cpuid(0x80000000).eax < kBrandLastLeaf) return {};
  char bytes[49] = {};
  for (uint32_t leaf = kBrandFirstLeaf; leaf <= kBrandLastLeaf; ++leaf) {
    const platform::CpuidRegisters r = cpuid(leaf);
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(bytes + (leaf - kBrandFirstLeaf) * 16, regs, 16);
  }
  return std::string(bytes);  // up to the first zero byte
}

int CpuVendorCode(const platform::CpuidFunction& cpuid) {
  const platform::CpuidRegisters r = cpuid(0);
  if (r.eax < 1) return kCpuVendorUnknown;
  char vendor[13] = {};
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  if (std::strcmp(vendor, "GenuineIntel") == 0) return kCpuVendorIntel;
  if (std::strcmp(vendor, "AuthenticAMD") == 0) return kCpuVendorAmd;
  return kCpuVendorOther;
}

}  // namespace sysinfo

void GetCpuInfo(int& vendor, std::string& brand) {
  const platform::CpuidFunction cpuid = sysinfo::RealCpuid();
  const std::string text = sysinfo::CpuBrand(cpuid);
  if (!text.empty()) brand += text;
  vendor = sysinfo::CpuVendorCode(cpuid);
}
