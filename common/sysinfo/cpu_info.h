// The processor facts every probe shares: vendor code and brand text, read through the one
// CPUID wrapper (platform/cpu/cpu.h) or, for tests, through any function of its shape.
// No state; any thread.
#pragma once

#include <string>

#include "platform/cpu/cpu.h"

namespace sysinfo {

// Vendor codes: 0 unknown (highest basic leaf below 1), 1 GenuineIntel, 2 AuthenticAMD, 3 other.
inline constexpr int kCpuVendorUnknown = 0;
inline constexpr int kCpuVendorIntel = 1;
inline constexpr int kCpuVendorAmd = 2;
inline constexpr int kCpuVendorOther = 3;

// The 48 bytes of leaves 0x80000002..0x80000004 (EAX, EBX, ECX, EDX of each) as a C string up
// to the first zero byte, nothing trimmed. Empty when the extended leaves are not offered.
std::string CpuBrand(const platform::CpuidFunction& cpuid);

// The vendor code from leaf 0.
int CpuVendorCode(const platform::CpuidFunction& cpuid);

// The real processor as a CpuidFunction.
platform::CpuidFunction RealCpuid();

}  // namespace sysinfo

// Vendor code and brand of the real processor; the brand is appended to `brand` when its first
// byte is not zero.
void GetCpuInfo(int& vendor, std::string& brand);
