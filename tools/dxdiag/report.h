// The pieces of the dxdiag helper, apart so tests can feed a sysfs tree they built.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dxdiag {

struct DisplayDevice {
  std::string card_name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;  // "M/D/YYYY"
};

// PCI devices of class 0x03xxxx under `pci_devices` (a /sys/bus/pci/devices folder), in
// address order. Names come from the PCI vendor id (a table of the makers the installer cares
// about) and from the pci.ids database when the system has one; the driver is the kernel
// module bound to the device (version: the module's version, else the kernel release; date:
// the module file's modification date, else the kernel's).
std::vector<DisplayDevice> ListDisplayDevices(const std::filesystem::path& pci_devices);

// The report text (LF line ends; readers on Windows read it in text mode).
std::string ReportText(const std::vector<DisplayDevice>& devices);

// Writes the text to a temporary file beside `path`, then renames it over `path`.
bool WriteReport(const std::filesystem::path& path, const std::string& text);

}  // namespace dxdiag
