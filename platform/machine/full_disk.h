// Whether a folder lies on a full disk: the file system holding it leaves this process less
// than kFullDiskBytes to write, or no file to make. The installer and its tools ask it of the
// machine root before they write there (machine_root_check.h), and a failed run asks it of the
// folders it wrote to, so that "no space left" is said as such and where, not as the failure of
// whichever step met it first. Reads the file system's numbers (statvfs) at each call; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Less than this left counts as full: a run cannot even make its registry store (a few pages,
// its write-ahead log and its 32 KiB shared-memory file) and caches in less.
inline constexpr uint64_t kFullDiskBytes = 1024 * 1024;

// nullopt when `path` (or, when it does not exist yet, the nearest folder above it that does)
// lies on a file system with room, or when that cannot be told; else the words
// "the disk holding PATH is full: no space left (N bytes free)" (or "(no file can be made)").
std::optional<std::string> FullDiskAt(const std::filesystem::path& path);

// The same words for a folder where a write just failed for want of room (ENOSPC, Windows'
// ERROR_DISK_FULL), also when what the write took was given back since.
std::string FullDiskWords(const std::filesystem::path& path);

}  // namespace platform
