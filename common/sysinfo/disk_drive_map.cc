/*
 * Groups the fixed drive letters by the physical disk they lie on, then finds the solid-state
 * disks and, among them, the letter with the most free whole GiB.
 */
#include "common/sysinfo/disk_drive_map.h"

#include <optional>

#include "platform/machine/drive_facts.h"
#include "platform/machine/drive_table.h"

namespace {

// A disk counts as solid unless told otherwise: a known TRIM state decides first, then a seek
// penalty or a rotation rate of 2 or more overrides it. A disk with no facts at all reads as
// solid.
bool IsSolidState(const platform::DiskFacts& disk) {
  bool solid = true;
  if (disk.trim_enabled) solid = *disk.trim_enabled;
  if (disk.incurs_seek_penalty && *disk.incurs_seek_penalty) solid = false;
  if (disk.nominal_rotation_rate && *disk.nominal_rotation_rate >= 2) solid = false;
  return solid;
}

}  // namespace

DiskDriveMap::DiskDriveMap() {
  const uint32_t mask = platform::DriveLetters();
  if (mask == 0) return;
  // Bit 0 of the mask is A and bit 25 is Z, so a mask of 0b101 gives A and C.
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
    const std::optional<platform::DriveFacts> facts = platform::ReadDriveFacts(letter);
    if (!facts || facts->drive_type != platform::DRIVE_FIXED || !facts->disk) continue;
    disks_[facts->disk->number].push_back(letter);
  }
}

SsdDrive DiskDriveMap::FindSsdDrives() {
  SsdDrive result;
  for (const auto& [number, letters] : disks_) {
    // The disk's answers come from the drive facts of any of its letters; they all lie on it.
    std::optional<platform::DiskFacts> disk;
    for (const wchar_t letter : letters) {
      if (auto facts = platform::ReadDriveFacts(letter); facts && facts->disk &&
                                                          facts->disk->number == number) {
        disk = facts->disk;
        break;
      }
    }
    if (!disk || !IsSolidState(*disk)) continue;

    // Every letter of a solid-state disk is recorded, even one whose facts can no longer be read
    // below.
    ssd_letters_.insert(ssd_letters_.end(), letters.begin(), letters.end());
    wchar_t best_letter = 0;
    uint64_t best_gib = 0;
    bool have_best = false;
    for (const wchar_t letter : letters) {
      const auto facts = platform::ReadDriveFacts(letter);
      if (!facts) continue;
      // Shifting by 30 rounds down to whole GiB, so 1.9 GiB free counts as 1.
      const uint64_t gib = facts->available_bytes >> 30;
      if (!have_best || gib > best_gib) {
        best_letter = letter;
        best_gib = gib;
        have_best = true;
      }
    }
    if (have_best && best_gib > result.free_gib) {
      result.letter = best_letter;
      result.free_gib = best_gib;
    }
  }
  return result;
}
