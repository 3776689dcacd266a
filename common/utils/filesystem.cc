/*
 * EnsureDirectory creates a folder with its parents, and RemoveDirectoryTree deletes a folder's
 * contents depth-first before the folder itself; both report success as a bool.
 */
#include "common/utils/filesystem.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/base/wide.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

bool RemoveTree(const fs::path& path) {
  std::error_code ec;
  // symlink_status keeps a link from being followed: a link to a folder is removed as a link, and
  // its target's contents stay.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return false;
  bool all_removed = true;
  if (fs::is_directory(st)) {
    // List first, then remove, so the listing never races its own removals.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(path)) entries.push_back(entry.path());
    for (const auto& entry : entries) {
      if (!RemoveTree(entry)) all_removed = false;
    }
  }
  // A folder with any child left is kept, as removing a non-empty folder would fail.
  if (!all_removed) return false;
  return fs::remove(path, ec) && !ec;
}

}  // namespace

bool EnsureDirectory(std::wstring_view path) {
  const fs::path p = platform::PathFromWide(path);
  std::error_code ec;
  if (fs::exists(p, ec) && !ec) return true;
  if (p.empty()) return false;
  ec.clear();
  fs::create_directories(p, ec);
  // Success is checked by asking again whether the path is now a directory.
  return !ec && fs::is_directory(p, ec);
}

bool RemoveDirectoryTree(std::wstring_view path) { return RemoveTree(platform::PathFromWide(path)); }

}  // namespace utils
