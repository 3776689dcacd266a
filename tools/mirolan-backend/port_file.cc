#include "tools/mirolan-backend/port_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/base/file_contents.h"

namespace backend {

PortFile::~PortFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void PortFile::RemoveLeftover() const {
  if (path_.empty()) return;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return;  // none there (or not ours to read: Write replaces it in any case)
  // A running back end holds its file locked; the lock of one that ended went with it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd);
}

int PortFile::Write(int port) {
  if (path_.empty()) return 0;
  if (const int error = platform::ReplaceFileContents(path_, std::to_string(port) + "\n", 0644))
    return error;
  // Held from just after the rename: only a back end starting at that very moment on the same
  // file could take it for a leftover.
  lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX | LOCK_NB);
  return 0;
}

}  // namespace backend
