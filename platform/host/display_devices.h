// The machine's display adapters, as the system's display-device list names them: the PCI
// devices of class 0x03xxxx under /sys/bus/pci/devices. The graphics report helper ("dxdiag")
// lists them with their drivers; the diagnosis log lists their names. Read on every call; no
// state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kPciDevicesFolder[] = "/sys/bus/pci/devices";

struct DisplayDevice {
  std::string card_name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;  // "M/D/YYYY"
};

// PCI devices of class 0x03xxxx under `pci_devices` (a /sys/bus/pci/devices folder), active or
// not, in address order. Names come from the PCI vendor id (a table of the makers the installer
// cares about) and from the pci.ids database when the system has one; the driver is the kernel
// module bound to the device (version: the module's version, else the kernel release; date: the
// module file's modification date, else the kernel's).
std::vector<DisplayDevice> ListDisplayDevices(
    const std::filesystem::path& pci_devices = kPciDevicesFolder);

// The distinct card names of ListDisplayDevices, sorted bytewise.
std::vector<std::string> DisplayAdapterNames(
    const std::filesystem::path& pci_devices = kPciDevicesFolder);

// The running kernel's release text ("6.1.0-18-amd64"); empty when unreadable.
std::string KernelRelease();

}  // namespace platform
