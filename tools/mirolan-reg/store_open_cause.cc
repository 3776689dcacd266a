/*
 * Finds after the fact, by probing the file system, why the registry store file could not be
 * opened, was denied, or cannot be written. StoreOpenCause walks a missing file's path up to the
 * nearest existing part, or else asks the store's own side-file check and then tries a plain open.
 * StoreDeniedCause checks folder entry and then read and write rights with access().
 * StoreReadOnlyCause reads the mount flags of the nearest existing path. None of them changes
 * anything on disk.
 */
#include "tools/mirolan-reg/store_open_cause.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/database_files/database_files.h"

namespace mirolan_reg {

namespace fs = std::filesystem;

std::string StoreOpenCause(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    // The nearest thing on the way that exists tells why the way could not be made.
    fs::path made = file.parent_path();
    fs::path existing = made;
    // The walk stops at the root, whose parent_path() is itself, or at an empty relative path; for
    // /a/b/c/registry.db with only /a existing it ends with existing /a and made /a/b, the first
    // folder that could not be made.
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)) &&
           existing != existing.parent_path()) {
      made = existing;
      existing = existing.parent_path();
    }
    if (!fs::is_directory(existing, ec)) return existing.string() + " is no folder";
    // made is the file's own folder when the loop never ran, so that folder exists and the file
    // itself is what failed to appear.
    if (made == file.parent_path() && fs::is_directory(made, ec)) {
      return file.string() + " could not be made in " + made.string();
    }
    return made.string() + " does not exist and could not be made";
  }
  // The store's own check names a link, a folder or a FIFO at the file or a side file.
  if (const std::optional<platform::RefusedFile> refused = platform::CheckDatabaseFiles(file)) {
    return refused->Text();
  }
  // O_NOFOLLOW keeps the probe off a link and the descriptor is closed at once; when this open
  // succeeds, the file system shows no cause and SQLite is named instead.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return file.string() + ": " + std::strerror(errno);
  ::close(fd);
  return file.string() + ": SQLite could not open it";
}

std::optional<std::string> StoreDeniedCause(const fs::path& file) {
  const auto refused = [](const fs::path& path, int mode) {
    // Only EACCES counts as a refusal; a missing path or any other errno does not.
    return ::access(path.c_str(), mode) != 0 && errno == EACCES;
  };
  fs::path folder;
  // Joining the parts one by one tests each folder from the root down for entry, and the first
  // refusal is the one reported.
  for (const fs::path& part : file.parent_path()) {
    folder /= part;
    if (refused(folder, X_OK)) return "the folder " + folder.string() + " cannot be entered";
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    // The nearest folder that exists is where the missing ones would be made.
    fs::path existing = file.parent_path();
    while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
      existing = existing.parent_path();
    }
    if (refused(existing, W_OK)) return "the folder " + existing.string() + " cannot be written";
    return std::nullopt;
  }
  if (refused(file, R_OK)) return file.string() + " cannot be read";
  if (refused(file, W_OK)) return file.string() + " cannot be written";
  if (refused(file.parent_path(), W_OK)) {
    return "the folder " + file.parent_path().string() + " cannot be written";
  }
  return std::nullopt;
}

std::optional<std::string> StoreReadOnlyCause(const fs::path& file) {
  std::error_code ec;
  fs::path existing = file;
  // Starting at the file itself, the first path that exists is on the file system that decides.
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct statvfs facts {};
  // An empty path or a failing statvfs is treated as no read-only cause.
  if (existing.empty() || ::statvfs(existing.c_str(), &facts) != 0 ||
      (facts.f_flag & ST_RDONLY) == 0) {
    return std::nullopt;
  }
  return "the registry store " + file.string() +
         " cannot be written: it lies on a read-only file system";
}

}  // namespace mirolan_reg
