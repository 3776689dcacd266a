// Drive letters and the folders that stand in for them.
//
// C: is $MIROLAN_ROOT/drive_c, made on first use. More letters come from the setting
// MIROLAN_DRIVES, read on every call: entries "LETTER=/absolute/folder" separated by ";"
// (for example "D=/mnt/data;E=/srv"); letter case is ignored, a later entry for a letter wins,
// and entries that are malformed, relative or for C are ignored.
//
// Windows paths ("C:\Program Files\Zorvane\Mirolan") become native paths by joining the
// drive's folder with the same components; the drive of a native path is the letter whose
// folder is its longest prefix. No state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder of a drive letter (either case); nullopt for a letter without one. C:'s folder
// is created when missing; the others are returned whether they exist or not.
std::optional<std::filesystem::path> DriveFolder(wchar_t letter);

// Present drives as GetLogicalDrives reports them: bit 0 is A:, bit 25 is Z:; a letter counts
// when its folder exists and is a folder.
uint32_t DriveLetters();

// The upper-case letter whose folder is the longest prefix (by whole components) of `path`,
// compared first as written (made absolute and normalised) and then with links resolved.
std::optional<wchar_t> DriveOfPath(const std::filesystem::path& path);

// "X:\a\b" (or with "/", or "\\?\X:\a\b") as the native path of drive X's folder joined with
// a and b. Empty and "." components are dropped; ".." removes the previous component but never
// climbs above the drive's folder, as Windows normalises at the root. "X:" alone is the
// drive's folder. Nullopt for a path without a drive letter or for a letter without a folder.
std::optional<std::filesystem::path> NativePathFromWindows(std::wstring_view windows_path);

// The reverse, for messages and logs: "X:\a\b" for a native path inside a drive's folder.
std::optional<std::wstring> WindowsPathFromNative(const std::filesystem::path& path);

}  // namespace platform
