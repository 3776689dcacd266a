/*
 * Picks the adapter address for the machine identifier from the platform's adapter list, with a
 * fixed address when no adapter has a non-zero one.
 */
#include "common/sysinfo/adapter_address.h"

#include <algorithm>

#include <fmt/format.h>

namespace sysinfo {

MacAddress ChooseAdapterAddress(const std::vector<platform::NetworkAdapter>& adapters) {
  MacAddress taken{};
  int taken_class = platform::kAdapterClassOther;
  const auto all_zero = [](const MacAddress& a) {
    return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
  };
  for (const auto& adapter : adapters) {
    // The first adapter is taken whatever it is; if its address is all zero, the next adapter
    // replaces it unconditionally.
    if (all_zero(taken)) {
      taken = adapter.address;
      taken_class = adapter.adapter_class;
      continue;
    }
    const bool wired_or_ppp = adapter.if_type == platform::IF_TYPE_ETHERNET_CSMACD ||
                              adapter.if_type == platform::IF_TYPE_PPP;
    // Only a strictly lower class replaces the taken address, so among equal classes the earlier
    // adapter in system order stays.
    if (wired_or_ppp && adapter.adapter_class < taken_class) {
      taken = adapter.address;
      taken_class = adapter.adapter_class;
    }
  }
  return taken;
}

}  // namespace sysinfo

bool GetAdapterMac(MacAddress& address) {
  const MacAddress chosen = sysinfo::ChooseAdapterAddress(platform::ListNetworkAdapters());
  if (std::all_of(chosen.begin(), chosen.end(), [](uint8_t b) { return b == 0; })) return false;
  address = chosen;
  return true;
}

bool GetMacAddress(MacAddress& address) {
  // The fixed address means callers always get an address, so the result is always true.
  if (!GetAdapterMac(address)) address = kFallbackMacAddress;
  return true;
}

std::string FormatMacHex(const MacAddress& address) {
  std::string text;
  for (uint8_t b : address) text += fmt::format("{:02x}", b);
  return text;
}
