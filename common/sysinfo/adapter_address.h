// The network adapter address that goes into the machine identifier. No state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/adapters.h"

using MacAddress = std::array<uint8_t, 6>;

// The address used when no adapter has one.
inline constexpr MacAddress kFallbackMacAddress = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

// The adapter-list method over the machine's adapters; true when a non-zero address was found.
bool GetAdapterMac(MacAddress& address);

// GetAdapterMac, else the fixed address 1A-2B-3C-4D-5E-6F. Always true.
bool GetMacAddress(MacAddress& address);

// The 6 bytes as 12 lower-case hexadecimal digits.
std::string FormatMacHex(const MacAddress& address);

namespace sysinfo {

// The choice over a list in system order: while the taken address is all zero, each adapter is
// taken whatever it is; after that an adapter replaces the taken one only when its interface
// type is Ethernet (6) or PPP (23) and its class is strictly lower. All zero when none.
MacAddress ChooseAdapterAddress(const std::vector<platform::NetworkAdapter>& adapters);

}  // namespace sysinfo
