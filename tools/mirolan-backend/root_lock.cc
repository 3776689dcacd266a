#include "tools/mirolan-backend/root_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>


namespace backend {
namespace {

constexpr char kLockFile[] = "backend.lock";

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// True when `file` still names the file open at `fd` (a start that failed removes the lock file
// it made, which another start may have opened meanwhile).
bool StillNamed(int fd, const std::filesystem::path& file) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(file.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Puts "PID\n" in the file at `fd` in place of what it held: written over the start, then cut
// to length (an earlier holder's text already has its room on a full disk). 0, or the errno.
int WriteProcessId(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  if (written < 0) return errno;
  if (static_cast<size_t>(written) != text.size()) return ENOSPC;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
  return 0;
}

}  // namespace

RootLock::~RootLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RootLock::Take(const std::filesystem::path& root, std::string& error) {
  const std::filesystem::path file = root / kLockFile;
  // A holder may end between the calls: its lock then went with it and the next try takes it.
  // A start that failed may have removed the file this one opened: then the next try opens the
  // file at the name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      if (!StillNamed(fd, file)) {
        ::close(fd);
        continue;
      }
      // Only the holder writes it, so the running one's text is never touched by a refused start.
      if (const int failed = WriteProcessId(fd)) {
        // A lock file is never left without its holder's process id: this one goes (no running
        // back end holds it, and a start that opened it meanwhile tries again).
        ::unlink(file.c_str());
        ::close(fd);
        error = "cannot write the process id into the lock file " + file.string() + ": " +
                std::strerror(failed);
        return false;
      }
      fd_ = fd;
      return true;
    }
    const int lock_error = errno;
    if (lock_error != EAGAIN && lock_error != EACCES) {
      ::close(fd);
      error = "cannot lock " + file.string() + ": " + std::strerror(lock_error);
      return false;
    }
    struct flock holder = WholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    ::close(fd);
    if (held) {
      error = "the folder " + root.string() + " is held by a running back end (process " +
              std::to_string(holder.l_pid) + "); its files are left alone";
      return false;
    }
  }
  error = "cannot lock " + file.string() + ": it kept changing hands";
  return false;
}

}  // namespace backend
