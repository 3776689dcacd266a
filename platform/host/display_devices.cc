/*
 * Lists the PCI display devices found under a sysfs folder and describes each with a maker, a card
 * name and its driver's version and date. ListDisplayDevices reads each device folder's class,
 * vendor and device files as hex, keeps class 0x03 devices and passes each to ReadDevice.
 * ReadDevice takes the maker from a fixed vendor table and the card from pci.ids. It follows the
 * driver symlink to a module name, whose sysfs version and module file time give the driver
 * fields, falling back to the kernel release and /proc/version's time. DisplayAdapterNames reduces
 * that list to distinct names.
 */
#include "platform/host/display_devices.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/base/file_contents.h"

namespace platform {

namespace fs = std::filesystem;

std::string KernelRelease() {
  struct utsname name {};
  return uname(&name) == 0 ? name.release : "";
}

namespace {

// Accepts an optional 0x prefix and parses hex up to the first non-hex character, so "0x030000"
// gives 0x030000; empty or non-hex text gives nullopt.
std::optional<uint32_t> ReadHex(const fs::path& path) {
  auto text = ReadFirstLine(path);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.rfind("0x", 0) == 0) s.remove_prefix(2);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::string VendorName(uint32_t vendor) {
  switch (vendor) {
    case 0x10DE: return "NVIDIA";
    case 0x1002: case 0x1022: return "Advanced Micro Devices, Inc.";
    case 0x8086: return "Intel Corporation";
    case 0x5143: case 0x17CB: return "Qualcomm";
    case 0x1414: return "Microsoft";
    case 0x1234: return "QEMU";
    case 0x1AF4: return "Red Hat, Inc.";
    case 0x15AD: return "VMware";
    case 0x80EE: return "Oracle Corporation";
    case 0x1A03: return "ASPEED Technology, Inc.";
    case 0x102B: return "Matrox Electronics Systems Ltd.";
    default: return "Unknown";
  }
}

// The device name from the pci.ids database: a vendor line "vvvv  Name", then device lines
// "\tdddd  Name".
std::optional<std::string> PciIdsDeviceName(uint32_t vendor, uint32_t device) {
  // Tries each pci.ids location in turn; a file that opens but lacks the device falls through to
  // the next one.
  for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(file);
    if (!in) continue;
    char vendor_hex[5];
    char device_hex[5];
    std::snprintf(vendor_hex, sizeof vendor_hex, "%04x", vendor);
    std::snprintf(device_hex, sizeof device_hex, "%04x", device);
    std::string line;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        // The first unindented line after the wanted vendor ends that vendor's block, so the
        // search of this file stops there.
        if (in_vendor) break;
        in_vendor = line.rfind(vendor_hex, 0) == 0;
        continue;
      }
      // A device line is a tab, four lowercase hex digits and two spaces, so the name starts at
      // index 7; lines with a second tab are nested entries and are skipped.
      if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_hex) == 0) {
        return line.substr(7);
      }
    }
  }
  return std::nullopt;
}

// Uses UTC; tm_mon counts from 0 and tm_year from 1900, and no field is zero-padded.
std::string DateOf(time_t t) {
  struct tm parts {};
  if (!gmtime_r(&t, &parts)) return "";
  return std::to_string(parts.tm_mon + 1) + "/" + std::to_string(parts.tm_mday) + "/" +
         std::to_string(parts.tm_year + 1900);
}

std::optional<time_t> ModuleFileTime(const std::string& module) {
  const fs::path dep = fs::path("/lib/modules") / KernelRelease() / "modules.dep";
  std::ifstream in(dep);
  std::string line;
  std::string want = module;
  // Dashes become underscores on both sides so either spelling matches, and cutting at ".ko" makes
  // both name.ko and name.ko.xz give name.
  std::replace(want.begin(), want.end(), '-', '_');
  while (std::getline(in, line)) {
    const std::string file = line.substr(0, line.find(':'));
    std::string base = fs::path(file).filename().string();
    base = base.substr(0, base.find(".ko"));
    std::replace(base.begin(), base.end(), '-', '_');
    if (base != want) continue;
    struct stat st {};
    // Paths in modules.dep are relative to the release folder; the first matching entry decides,
    // and a failed stat gives nullopt without searching further.
    if (::stat((dep.parent_path() / file).c_str(), &st) == 0) return st.st_mtime;
    return std::nullopt;
  }
  return std::nullopt;
}

DisplayDevice ReadDevice(const fs::path& folder, uint32_t vendor, uint32_t device) {
  DisplayDevice d;
  d.manufacturer = VendorName(vendor);
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", vendor, device);
  const auto name = PciIdsDeviceName(vendor, device);
  // Without a pci.ids entry the ids appear in uppercase, e.g. vendor 0x1234 with device 0x1111
  // gives "QEMU Display Adapter (1234:1111)".
  d.card_name = name ? d.manufacturer + " " + *name
                     : d.manufacturer + " Display Adapter (" + ids + ")";
  std::error_code ec;
  const fs::path driver = fs::read_symlink(folder / "driver", ec);
  // The driver link's last component is the bound module's name; a device with no driver leaves
  // module empty, so both fallbacks apply.
  const std::string module = ec ? std::string() : driver.filename().string();
  const auto module_version =
      module.empty() ? std::nullopt : ReadFirstLine(fs::path("/sys/module") / module / "version");
  d.driver_version = module_version ? *module_version : KernelRelease();
  std::optional<time_t> when = module.empty() ? std::nullopt : ModuleFileTime(module);
  if (!when) {
    struct stat st {};
    if (::stat("/proc/version", &st) == 0) when = st.st_mtime;
  }
  d.driver_date = when ? DateOf(*when) : "";
  return d;
}

}  // namespace

std::vector<DisplayDevice> ListDisplayDevices(const fs::path& pci_devices) {
  std::vector<fs::path> folders;
  std::error_code ec;
  // Iteration errors are swallowed, so a missing folder gives an empty list; sorting the folder
  // names then gives address order.
  for (const auto& entry : fs::directory_iterator(pci_devices, ec)) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  std::vector<DisplayDevice> devices;
  for (const auto& folder : folders) {
    const auto klass = ReadHex(folder / "class");
    const auto vendor = ReadHex(folder / "vendor");
    const auto device = ReadHex(folder / "device");
    // A device missing any of the three files is skipped; for example, class 0x030000 >> 16 is
    // 0x03.
    if (!klass || !vendor || !device || (*klass >> 16) != 0x03) continue;
    devices.push_back(ReadDevice(folder, *vendor, *device));
  }
  return devices;
}

std::vector<std::string> DisplayAdapterNames(const fs::path& pci_devices) {
  std::vector<std::string> names;
  for (const auto& device : ListDisplayDevices(pci_devices)) names.push_back(device.card_name);
  std::sort(names.begin(), names.end());
  // Identical cards give one name, because unique drops the adjacent repeats that the sort leaves.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace platform
