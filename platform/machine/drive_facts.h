// Facts about a drive, read for real from its folder's file system and the disk beneath it,
// in the numbers and names Windows reports, so that the disk and drive probes can be written
// as on Windows:
//  - sizes and read-only state from statvfs (ST_RDONLY);
//  - file system from the mount table, named as Windows names it: the Linux native file
//    systems (ext2/3/4, xfs, btrfs, f2fs, zfs, tmpfs, overlay, ...) and ntfs -> "NTFS",
//    vfat/msdos -> "FAT32", exfat -> "exFAT", iso9660 -> "CDFS", udf -> "UDF",
//    network file systems -> "NTFS" (a server share reports the server's), others keep their
//    Linux name;
//  - drive type as GetDriveType numbers: network file systems DRIVE_REMOTE, optical media
//    DRIVE_CDROM, a disk flagged removable DRIVE_REMOVABLE, everything else (RAM-backed file
//    systems included: they are this machine's own storage) DRIVE_FIXED; a missing folder
//    DRIVE_NO_ROOT_DIR;
//  - the disk from /sys/block (through partitions and device-mapper layers): bus type as
//    STORAGE_BUS_TYPE numbers from the device's path (USB, NVMe, SATA, SD/MMC, SCSI, ...),
//    seek penalty from "queue/rotational", TRIM from "queue/discard_max_hw_bytes", and for
//    ATA/SATA disks the IDENTIFY nominal rotation rate (1 = solid state) when not rotational.
//    A file system without a block device (tmpfs, overlay, network) has no disk.
//
// Overrides for tests: the JSON file "drive_facts.json" in the machine root holds an object
// per drive letter (upper case) whose members replace the real facts:
//   {"D": {"drive_type": 3, "file_system": "FAT32", "total_bytes": 1, "free_bytes": 1,
//          "available_bytes": 1, "read_only": false, "volume_serial": 7,
//          "disk": {"number": 1, "name": "sdb", "bus_type": 7, "removable": false,
//                   "trim_enabled": true, "incurs_seek_penalty": false,
//                   "nominal_rotation_rate": 1}}}
// "disk": null removes the disk; a disk member on a drive without a real disk starts from an
// empty disk numbered 100 + the letter's index; a null disk fact means "not answered".
// The file is read on every call as a machine-root file (root_file.h: a link or anything but a
// regular file is refused, named on standard error, and counts as no file);
// SetDriveFactOverrides edits it. No other state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// GetDriveType results.
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

// STORAGE_BUS_TYPE values.
inline constexpr uint32_t BusTypeUnknown = 0x0;
inline constexpr uint32_t BusTypeScsi = 0x1;
inline constexpr uint32_t BusTypeAtapi = 0x2;
inline constexpr uint32_t BusTypeAta = 0x3;
inline constexpr uint32_t BusTypeUsb = 0x7;
inline constexpr uint32_t BusTypeRAID = 0x8;
inline constexpr uint32_t BusTypeSata = 0xB;
inline constexpr uint32_t BusTypeSd = 0xC;
inline constexpr uint32_t BusTypeMmc = 0xD;
inline constexpr uint32_t BusTypeVirtual = 0xE;
inline constexpr uint32_t BusTypeFileBackedVirtual = 0xF;
inline constexpr uint32_t BusTypeNvme = 0x11;

// The physical disk a drive lies on (what the storage device queries answer).
struct DiskFacts {
  uint32_t number = 0;  // its physical drive number (platform::DiskNumberOf)
  std::string name;     // "sda", "nvme0n1", ...
  uint32_t bus_type = BusTypeUnknown;
  bool removable = false;
  std::optional<bool> trim_enabled;             // nullopt: the disk does not say
  std::optional<bool> incurs_seek_penalty;      // nullopt: the disk does not say
  std::optional<uint16_t> nominal_rotation_rate;  // ATA IDENTIFY word 217; nullopt: not ATA
};

struct DriveFacts {
  wchar_t letter = 0;
  std::filesystem::path folder;
  uint32_t drive_type = DRIVE_UNKNOWN;
  std::wstring file_system;  // empty when the file system could not be read
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  uint64_t available_bytes = 0;  // free to this (unprivileged) caller
  bool read_only = false;
  uint32_t volume_serial = 0;
  std::optional<DiskFacts> disk;
};

// The Windows name of a Linux file-system type (see above); "" for an empty type.
std::wstring WindowsFileSystemName(std::string_view linux_type);

// The facts of a drive letter (either case); nullopt for a letter without a folder.
std::optional<DriveFacts> ReadDriveFacts(wchar_t letter);

// Merges `json_object` (members as in the file above) into the letter's overrides; an empty
// object text "{}" or "" removes the letter's overrides. False for a bad letter or text, or
// when the file cannot be written. Meant for tests; concurrent writers are not coordinated.
bool SetDriveFactOverrides(wchar_t letter, std::string_view json_object);

// Removes every override of the current machine root.
bool ClearDriveFactOverrides();

}  // namespace platform
