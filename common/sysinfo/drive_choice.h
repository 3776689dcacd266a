// The data drive: the fixed NTFS or ReFS drive, not on a USB bus, that passes a write test and
// has the most bytes available to the caller. Over the platform's drive table and drive facts
// (platform/machine); runs on the calling thread, keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DataDrive {
  uint64_t free_bytes = 0;  // available to the caller
  wchar_t letter = L'C';    // "C" with 0 bytes when no drive qualifies
};

// Considers letters C to Z (never A or B). A later letter wins a tie, and the first qualifying
// drive is chosen even with 0 bytes available.
DataDrive ChooseDataDrive();

// The write test: the drive's root exists and is not read-only, and a new file in it takes a
// small block of bytes. The file gets a unique name and is created exclusively, so an existing
// file is never touched; it is deleted at once. True only when every byte was written.
bool IsDriveWritable(wchar_t letter);

// The Windows name of the drive's file system ("NTFS", "FAT32", ...); nullopt when unknown.
std::optional<std::wstring> GetFileSystemName(wchar_t letter);
