/*
 * Walks a relative folder chain one component at a time: each step creates the folder if it is
 * missing, then opens it with openat relative to the descriptor of the folder above, without
 * following a link. Only one descriptor is open at a time, since the parent is closed once its
 * child is open. Classify turns a failed open into a reason.
 */
#include "platform/base/no_follow_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Why `name` in the folder `dir` could not be opened as a folder.
FolderRefusal Classify(int dir, const fs::path& name, int open_errno) {
  struct stat st {};
  // fstatat without following reports a link at the name as kLink even when its target is a
  // folder; when the stat itself fails, the open's errno is put back and kFailed returned.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return FolderRefusal::kLink;
    if (!S_ISDIR(st.st_mode)) return FolderRefusal::kNotFolder;
  }
  errno = open_errno;
  return FolderRefusal::kFailed;
}

}  // namespace

FolderRefusal MakeFolderChainNoFollow(const fs::path& base, const fs::path& relative, mode_t mode,
                                      fs::path* refused) {
  for (const fs::path& part : relative) {
    // Every part is checked before anything is made, so a relative such as "a/../b" or one with a
    // trailing separator creates nothing.
    if (part.empty() || part == "." || part == ".." || part.has_root_path()) {
      if (refused) *refused = base / relative;
      errno = EINVAL;
      return FolderRefusal::kFailed;
    }
  }
  int dir = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (refused) *refused = base;
    return FolderRefusal::kFailed;
  }
  fs::path path = base;
  FolderRefusal refusal = FolderRefusal::kNone;
  for (const fs::path& part : relative) {
    path /= part;
    // mkdirat never follows a link at the last component: a link there only answers EEXIST.
    if (::mkdirat(dir, part.c_str(), mode) != 0 && errno != EEXIST) {
      refusal = FolderRefusal::kFailed;
      break;
    }
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      refusal = Classify(dir, part, errno);
      break;
    }
    ::close(dir);
    dir = next;
  }
  const int err = errno;
  ::close(dir);
  errno = err;
  if (refusal != FolderRefusal::kNone && refused) *refused = path;
  return refusal;
}

}  // namespace platform
