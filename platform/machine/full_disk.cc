#include "platform/machine/full_disk.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

namespace platform {

std::optional<std::string> FullDiskAt(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  // A folder still to be made lands on the file system of its nearest existing parent.
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct statvfs numbers {};
  // A file system without blocks (/proc, /sys) holds no files to fill it.
  if (::statvfs(at.c_str(), &numbers) != 0 || numbers.f_blocks == 0) return std::nullopt;
  // Root may also write the blocks and files the file system keeps back for it.
  const bool root = ::geteuid() == 0;
  const uint64_t free_bytes =
      static_cast<uint64_t>(root ? numbers.f_bfree : numbers.f_bavail) * numbers.f_frsize;
  // A file system that keeps no count of its files reports none at all.
  const bool no_file = numbers.f_files != 0 && (root ? numbers.f_ffree : numbers.f_favail) == 0;
  if (free_bytes >= kFullDiskBytes && !no_file) return std::nullopt;
  const std::string left =
      no_file ? std::string("no file can be made") : std::to_string(free_bytes) + " bytes free";
  return "the disk holding " + path.string() + " is full: no space left (" + left + ")";
}

std::string FullDiskWords(const std::filesystem::path& path) {
  return FullDiskAt(path).value_or("the disk holding " + path.string() +
                                   " is full: no space left");
}

}  // namespace platform
