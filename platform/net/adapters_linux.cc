/*
 * Builds the list of network adapters from a folder holding one subfolder per interface, reading
 * each subfolder's ifindex, type and address files. Interfaces are skipped when any of those files
 * is unreadable, when the type is loopback, or when the address is not six colon-separated hex
 * bytes. Each interface that is kept gets an interface type from its ARPHRD number and wireless
 * marker, and a class from its device link and bus. The list is returned in ifindex order.
 */
#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/base/file_contents.h"
#include "platform/net/adapters.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// ARPHRD_* numbers of the "type" file.
constexpr uint32_t kArphrdEther = 1;
constexpr uint32_t kArphrdPpp = 512;
constexpr uint32_t kArphrdLoopback = 772;

// Reads a decimal number from the first line. The end position is not checked, so text after the
// leading digits is ignored, while a line that is empty or starts with a non-digit gives nullopt.
std::optional<uint32_t> ReadNumber(const fs::path& path) {
  const auto text = ReadFirstLine(path);
  if (!text) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// "02:fc:00:00:00:01" -> 6 bytes.
std::optional<std::array<uint8_t, 6>> ParseAddress(const std::string& text) {
  // The 17 characters are six hex pairs and five colons. Byte i starts at i*3, and its colon sits
  // just before it; for i=1 the colon is at 2 and the digits are at 3 and 4.
  if (text.size() != 17) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    const char* first = text.data() + i * 3;
    const auto [end, ec] = std::from_chars(first, first + 2, bytes[i], 16);
    // The end check refuses a pair with only one hex digit, such as "0:".
    if (ec != std::errc() || end != first + 2) return std::nullopt;
  }
  return bytes;
}

// The bus of a device folder: the name its "subsystem" link points to.
std::string SubsystemOf(const fs::path& device) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(device / "subsystem", ec);
  // A missing link gives an empty name, which ClassOf treats as neither "virtio" nor "pci", so the
  // adapter is other wired.
  return ec ? std::string() : target.filename().string();
}

bool IsWireless(const fs::path& interface_folder) {
  std::error_code ec;
  return fs::exists(interface_folder / "wireless", ec) ||
         fs::exists(interface_folder / "phy80211", ec);
}

int ClassOf(const fs::path& interface_folder, bool wireless) {
  std::error_code ec;
  const fs::path device = fs::canonical(interface_folder / "device", ec);
  if (ec) return kAdapterClassOther;  // a virtual interface: no hardware behind it
  if (wireless) return kAdapterClassWireless;
  std::string bus = SubsystemOf(device);
  // A paravirtual network device sits on its own bus below a PCI function; Windows lists it
  // by that function's PCI identity.
  if (bus == "virtio") bus = SubsystemOf(device.parent_path());
  // For example, a virtio device whose parent folder's subsystem is "pci" is classed as PCI wired.
  return bus == "pci" ? kAdapterClassPciWired : kAdapterClassOtherWired;
}

uint32_t InterfaceType(uint32_t arphrd, bool wireless) {
  if (arphrd == kArphrdEther) return wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
  if (arphrd == kArphrdPpp) return IF_TYPE_PPP;
  if (arphrd == kArphrdLoopback) return IF_TYPE_SOFTWARE_LOOPBACK;
  return IF_TYPE_OTHER;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters(const fs::path& net_class_folder) {
  std::vector<NetworkAdapter> adapters;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(net_class_folder, ec)) {
    const fs::path folder = entry.path();
    const auto index = ReadNumber(folder / "ifindex");
    const auto arphrd = ReadNumber(folder / "type");
    const auto address_text = ReadFirstLine(folder / "address");
    if (!index || !arphrd || !address_text || *arphrd == kArphrdLoopback) continue;
    const auto address = ParseAddress(*address_text);
    if (!address) continue;
    const bool wireless = IsWireless(folder);
    NetworkAdapter adapter;
    adapter.name = folder.filename().string();
    adapter.if_index = *index;
    adapter.if_type = InterfaceType(*arphrd, wireless);
    adapter.address = *address;
    adapter.adapter_class = ClassOf(folder, wireless);
    adapters.push_back(std::move(adapter));
  }
  // Directory iteration order is unspecified, so the adapters are sorted by index to keep the
  // result stable.
  std::sort(adapters.begin(), adapters.end(),
            [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.if_index < b.if_index; });
  return adapters;
}

}  // namespace platform
