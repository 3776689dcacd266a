// Identity queries of physical disks, the counterparts of the storage I/O controls Windows
// offers on "\\.\PhysicalDriveN": raw ATA IDENTIFY data through the kernel's ATA controls, and
// the device descriptor's model, revision and serial texts from sysfs.
//
// Physical drive N is the N-th disk, in name order, of the block-device folder (/sys/block)
// that sits on a bus: its folder has a "device" link. Virtual block devices (loop, ram, zram,
// device-mapper, md, nbd) have none and are no physical drives, so the machine's real disk is
// drive 0 however many loop devices it has. The drive facts use the same numbering
// (platform/machine/drive_facts.h). The device node is /dev/<name>. Opening a device needs the rights the node grants; a query that is not
// permitted, not supported by the driver, or aimed at a missing drive gives nullopt. Nothing
// is kept between calls; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

using AtaIdentifyData = std::array<uint8_t, 512>;

// The block-device name of physical drive `number`; nullopt past the last one.
std::optional<std::string> PhysicalDriveName(int number,
                                             const std::filesystem::path& block_folder = "/sys/block");

// The disk number of block device `device_name`: its physical drive number; a virtual device
// is numbered after the last physical drive (in name order among the virtual ones), so no two
// devices share a number and none takes a physical drive's. An unknown name gets the number
// after every device.
uint32_t DiskNumberOf(const std::string& device_name,
                      const std::filesystem::path& block_folder = "/sys/block");

// IDENTIFY DEVICE data kept by the kernel for an ATA disk (HDIO_GET_IDENTITY), in the byte
// order the drive sent it (little-endian words).
std::optional<AtaIdentifyData> AtaIdentifyFromKernel(const std::string& device_name);

// IDENTIFY DEVICE (0xEC) sent through SCSI ATA PASS-THROUGH(16) (SG_IO), for ATA disks behind
// a SCSI layer.
std::optional<AtaIdentifyData> AtaIdentifyThroughScsi(const std::string& device_name);

// IDENTIFY DEVICE (0xEC) sent as a drive command (HDIO_DRIVE_CMD), the path that asks the
// drive itself through its SMART-capable command interface.
std::optional<AtaIdentifyData> AtaIdentifyByDriveCommand(const std::string& device_name);

// The texts of a storage device descriptor, each exactly as the system gives it (not trimmed),
// nullopt when the device has no such text (the descriptor's offset 0).
struct StorageDescriptorTexts {
  std::optional<std::string> model;     // device/model
  std::optional<std::string> revision;  // device/firmware_rev, else device/rev
  std::optional<std::string> serial;    // device/serial, else serial, else device/vpd_pg80
};

// The descriptor texts of a block device; nullopt when the device folder does not exist.
std::optional<StorageDescriptorTexts> ReadStorageDescriptor(
    const std::string& device_name, const std::filesystem::path& block_folder = "/sys/block");

}  // namespace platform
