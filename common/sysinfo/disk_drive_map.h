// Which fixed drives lie on which physical disk, and which disks are solid-state.
//
// Built over the platform's drive table and the drive facts it reads from the real file systems
// and /sys/block (overridable per letter for tests, platform/machine/drive_facts.h). A drive
// counts when it is present, fixed, and lies on a disk the system can name; drives without a
// disk (network shares, RAM-backed file systems) are left out, as a volume that answers no
// device-number query is on Windows.
//
// Built on the caller's stack and used by that thread; nothing is kept between calls. Never
// fails: a machine without readable drives gives an empty map.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct SsdDrive {
  wchar_t letter = 0;          // 0 when there is none
  uint64_t free_gib = 0;       // bytes available to the caller >> 30
};

class DiskDriveMap {
 public:
  DiskDriveMap();

  // Classifies each disk of the map (in disk-number order). A disk counts as solid-state unless
  // one of its answers says otherwise: TRIM reported off, a seek penalty reported, or an ATA
  // nominal rotation rate of 2 or more; a disk that answers nothing counts as solid-state.
  // Appends the letters of solid-state disks to ssd_letters() and returns the solid-state
  // letter with the most whole GiB available; an earlier letter keeps a tie, and a drive with
  // less than 1 GiB available is never the result.
  SsdDrive FindSsdDrives();

  // Disk number -> its fixed drive letters in ascending order.
  const std::map<uint32_t, std::vector<wchar_t>>& disks() const { return disks_; }
  const std::vector<wchar_t>& ssd_letters() const { return ssd_letters_; }

 private:
  std::map<uint32_t, std::vector<wchar_t>> disks_;
  std::vector<wchar_t> ssd_letters_;
};
