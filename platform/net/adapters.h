// The network adapters of the machine, with what the adapter list and the network class keys
// tell on Windows: the interface type (IF_TYPE_* numbers), the 6-byte hardware address and the
// adapter's class (the registry's "MediaSubType" and "PnpInstanceID" folded into one number).
//
// Read from a sysfs net-class folder (/sys/class/net by default; tests pass a folder they
// built): one subfolder per interface with "ifindex", "type" and "address" files, a "device"
// link to the hardware device, and "wireless" or "phy80211" for a wireless one. Interfaces
// without a 6-byte address and the loopback interface are left out, as the Windows adapter
// list leaves them out. No state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t IF_TYPE_OTHER = 1;
inline constexpr uint32_t IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr uint32_t IF_TYPE_PPP = 23;
inline constexpr uint32_t IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr uint32_t IF_TYPE_IEEE80211 = 71;

// Adapter classes, lower is preferred: 0 wired on the PCI bus, 1 wireless, 2 wired on another
// bus (USB, ...), 3 anything else (virtual interfaces, no readable device).
inline constexpr int kAdapterClassPciWired = 0;
inline constexpr int kAdapterClassWireless = 1;
inline constexpr int kAdapterClassOtherWired = 2;
inline constexpr int kAdapterClassOther = 3;

struct NetworkAdapter {
  std::string name;
  uint32_t if_index = 0;
  uint32_t if_type = IF_TYPE_OTHER;
  std::array<uint8_t, 6> address{};
  int adapter_class = kAdapterClassOther;
};

// The adapters in ascending interface index (the order the system lists them in).
std::vector<NetworkAdapter> ListNetworkAdapters(
    const std::filesystem::path& net_class_folder = "/sys/class/net");

}  // namespace platform
