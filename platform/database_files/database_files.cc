#include "platform/database_files/database_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/base/open_no_follow.h"

namespace platform {
namespace {

// SQLite's open(2): the file is opened without waiting (a FIFO's open waits for a writer), and
// a FIFO or socket is refused, since reading one would wait as well. SQLite opens its files
// with blocking descriptors, so the flag goes again once the file is known.
int OpenWithoutWaiting(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    err = EINVAL;
  } else if ((flags & O_NONBLOCK) == 0 &&
             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    err = errno;
  }
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

// The Unix VFSes share one table of system calls: replacing "open" in the default one covers
// them all. Done once, before SQLite is used where possible (see the initialiser below).
bool GuardSqliteOpens() {
  static const bool guarded = [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
           vfs->xSetSystemCall(vfs, "open",
                               reinterpret_cast<sqlite3_syscall_ptr>(&OpenWithoutWaiting)) ==
               SQLITE_OK;
  }();
  return guarded;
}

// Before main, while no other thread can be inside SQLite.
[[maybe_unused]] const bool kGuardedAtStart = GuardSqliteOpens();

}  // namespace

std::string RefusedFile::Text() const {
  return fmt::format("{} refused ({})", file.string(), NoFollowRefusalText(error));
}

std::optional<RefusedFile> CheckDatabaseFiles(const std::filesystem::path& database,
                                              DatabaseUse use) {
  GuardSqliteOpens();
  for (const char* side : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path file = database.string() + side;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    const int err = S_ISLNK(st.st_mode)                             ? ELOOP
                    : !S_ISREG(st.st_mode)                          ? EINVAL
                    : st.st_nlink > 1 && use == DatabaseUse::kWrite ? EMLINK
                                                                    : 0;
    if (err != 0) return RefusedFile{std::move(file), err};
  }
  return std::nullopt;
}

}  // namespace platform
