#include "tools/mirolan-backend/root_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/file_contents.h"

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

}  // namespace

RootLock::~RootLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RootLock::Take(const std::filesystem::path& root, std::string& error) {
  const std::filesystem::path file = root / kLockFile;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = "cannot make the lock file " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  // A holder may end between the two calls: its lock then went with it and the next try takes it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      fd_ = fd;
      // Only the holder writes it, so the running one's text is never touched by a refused start.
      if (::ftruncate(fd_, 0) == 0) platform::WriteAll(fd_, std::to_string(::getpid()) + "\n");
      return true;
    }
    if (errno != EAGAIN && errno != EACCES) break;
    struct flock holder = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
      ::close(fd);
      error = "the folder " + root.string() + " is held by a running back end (process " +
              std::to_string(holder.l_pid) + "); its files are left alone";
      return false;
    }
  }
  error = "cannot lock " + file.string() + ": " + std::strerror(errno);
  ::close(fd);
  return false;
}

}  // namespace backend
